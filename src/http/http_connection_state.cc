// The service connection's transitions, and the books of each state.
#include "http/http_connection_state.h"

namespace corvane {

using State = HttpConnectionState;
using Event = HttpConnectionEvent;

namespace {

// Transitions that apply in every state a request is read in.
std::optional<State> whileReading(Event event) {
  // A whole request, a refused one and an exception all end in an answer (the handler's, a 4xx or
  // a 500), so they share one target.
  switch (event) {
    case Event::kRequestRead:
    case Event::kRequestRefused:
    case Event::kFailed: return State::kAnswering;
    case Event::kHeadOverBudget: return State::kRefusing;
    default: return std::nullopt;
  }
}

}  // namespace

// kClosed is tested before kEnded, so a second kEnded yields none instead of closing twice.
std::optional<State> nextState(State state, Event event) {
  if (state == State::kClosed) return std::nullopt;
  if (event == Event::kEnded) return State::kClosed;
  switch (state) {
    case State::kIdle:
      switch (event) {
        case Event::kBytesCame: return State::kReading;
        case Event::kFailed: return State::kAnswering;
        // Accepted in this state alone: if bytes arrive before the request to close, the state is
        // already kReading and the connection lives on.
        case Event::kCloseIfIdle: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kReading:
      switch (event) {
        case Event::kBodyAwaited: return State::kReadingBody;
        case Event::kContinueNeeded: return State::kContinuing;
        case Event::kNothingBuffered: return State::kIdle;
        default: return whileReading(event);
      }
    case State::kReadingBody:
      // Tested before whileReading, which would answer none; kReading has no such case because it
      // is not on the held budget.
      if (event == Event::kGiveWay) return State::kClosed;
      return whileReading(event);
    case State::kContinuing:
      switch (event) {
        case Event::kContinueSent: return State::kReadingBody;
        // Part of an answer is on its way: nothing else can follow it.
        case Event::kFailed:
        case Event::kGiveWay: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kAnswering:
      switch (event) {
        case Event::kAnswerWaits: return State::kWriting;
        // Back to kReading, not kIdle, since the next request may already be buffered. Two
        // requests sent together go kReading, kAnswering, kReading, kAnswering, kReading, then
        // kIdle on kNothingBuffered.
        case Event::kAnswerSent: return State::kReading;
        // A 500 takes the place of the unfinished answer.
        case Event::kFailed: return State::kAnswering;
        default: return std::nullopt;
      }
    case State::kWriting:
      switch (event) {
        case Event::kAnswerSent: return State::kReading;
        // Part of the answer may already be sent, so a 500 here would land in the middle of it.
        case Event::kFailed:
        case Event::kGiveWay: return State::kClosed;
        default: return std::nullopt;
      }
    case State::kRefusing:
      // kRequestRead does not apply: once refused, a head never reaches its handler.
      switch (event) {
        case Event::kRequestRefused:
        case Event::kFailed: return State::kAnswering;
        default: return std::nullopt;
      }
    case State::kClosed: return std::nullopt;
  }
  return std::nullopt;
}

bool onIdleList(State state) { return state == State::kIdle; }

bool onHeadBudget(State state) { return state == State::kReading || state == State::kReadingBody; }

// These are exactly the states in which nextState takes kGiveWay; keep the two in step.
bool onHeldBudget(State state) {
  return state == State::kReadingBody || state == State::kContinuing || state == State::kWriting;
}

}  // namespace corvane
