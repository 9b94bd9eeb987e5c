// A connection's transitions, and the books of each state.
#include "http/connection_state.h"

namespace corvane {

using State = ConnectionState;
using Event = ConnectionEvent;

namespace {

// Transitions that apply in both states a request is read in.
std::optional<State> whileReading(Event event) {
  switch (event) {
    case Event::kBodyAwaited: return State::kReadingBody;
    case Event::kContinueNeeded: return State::kContinuing;
    case Event::kRequestComplete:
    case Event::kRequestRefused:
    case Event::kFailed: return State::kHandling;
    // A read is still pending here, so the refusal cannot be answered yet: Session cancels that
    // read, and its handler raises kRequestRefused to reach kHandling.
    case Event::kHeadOverBudget: return State::kRefusing;
    case Event::kGiveWay: return State::kClosed;
    default: return std::nullopt;
  }
}

}  // namespace

// An empty result means the event does not fit the state; Session::advance then touches neither
// the state nor the books, so an action that arrives late has no effect.
std::optional<State> nextState(State state, Event event) {
  if (state == State::kClosed || state == State::kStreaming) return std::nullopt;
  // Tested after the final states, so a second kEnded on a closed connection gives none and the
  // socket is not closed twice.
  if (event == Event::kEnded) return State::kClosed;
  switch (state) {
    case State::kIdle:
      switch (event) {
        case Event::kBytesCame: return State::kReading;
        case Event::kFailed: return State::kHandling;
        // Accepted in kIdle alone: once kBytesCame has moved the connection to kReading, a late
        // kCloseIfIdle gives none.
        case Event::kCloseIfIdle: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kReading:
      if (event == Event::kNothingBuffered) return State::kIdle;
      return whileReading(event);
    case State::kReadingBody: return whileReading(event);
    case State::kContinuing:
      switch (event) {
        case Event::kContinueSent: return State::kReadingBody;
        // Part of an answer is on its way: nothing else can follow it.
        case Event::kFailed:
        case Event::kGiveWay: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kHandling:
      switch (event) {
        case Event::kAnswerWaits: return State::kWriting;
        // An answer the socket took at once skips kWriting. The next state is kReading, not kIdle,
        // because a pipelined request may already be buffered; if none is, kNothingBuffered leads
        // on to kIdle.
        case Event::kAnswerSent: return State::kReading;
        case Event::kStreamOpened: return State::kStreaming;
        // A 500 takes the place of the unfinished answer.
        case Event::kFailed: return State::kHandling;
        default: return std::nullopt;
      }
    case State::kWriting:
      switch (event) {
        case Event::kAnswerSent: return State::kReading;
        case Event::kAnswerSentClosing: return State::kDraining;
        case Event::kFailed:
        case Event::kGiveWay: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kRefusing:
      switch (event) {
        case Event::kRequestRefused:
        case Event::kFailed: return State::kHandling;
        default: return std::nullopt;
      }
    case State::kDraining:
      switch (event) {
        case Event::kFailed:
        case Event::kGiveWay: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kStreaming:
    case State::kClosed: return std::nullopt;
  }
  return std::nullopt;
}

bool onIdleList(State state) { return state == State::kIdle; }

bool waitsOnClient(State state) {
  switch (state) {
    case State::kIdle:
    case State::kReading:
    case State::kReadingBody:
    case State::kContinuing:
    case State::kWriting:
    case State::kDraining: return true;
    case State::kHandling:
    case State::kRefusing:
    case State::kStreaming:
    case State::kClosed: return false;
  }
  return false;
}

bool onHeadBudget(State state) { return state == State::kReading || state == State::kReadingBody; }

// Keep this in step with Session::advance, which books held bytes on entering these states and
// calls stopWaiting on leaving them. A state booked there but missing here would be left without
// that call.
bool onHeldBudget(State state) {
  return state == State::kReadingBody || state == State::kContinuing || state == State::kWriting;
}

}  // namespace corvane
