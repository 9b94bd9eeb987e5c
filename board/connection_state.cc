// The board connection's transitions, and the books of each state.
#include "connection_state.h"

namespace corvane::board {

using State = ConnectionState;
using Event = ConnectionEvent;

std::optional<State> nextState(State state, Event event) {
  // Both states are final, so even kEnded gives none here: a late deadline cannot move a streaming
  // connection to kClosed.
  if (state == State::kClosed || state == State::kStreaming) return std::nullopt;
  if (event == Event::kEnded) return State::kClosed;
  // Tested before the switch, for all remaining states: kWriting closes, while kHandling gives
  // none and goes on to its answer.
  if (event == Event::kGiveWay) return waitsOnClient(state) ? std::optional(State::kClosed) : std::nullopt;
  switch (state) {
    case State::kReading:
    // Shared with kReading because a request may arrive whole: kRequestComplete then leads
    // straight to kHandling, without passing through kReadingBody.
    case State::kReadingBody:
      switch (event) {
        case Event::kBodyAwaited: return State::kReadingBody;
        case Event::kContinueNeeded: return State::kContinuing;
        case Event::kRequestComplete: return State::kHandling;
        case Event::kAnswerReady: return State::kWriting;
        // Applies only while the head is unfinished; a refusal that runs once the state is
        // kReadingBody gives none.
        case Event::kHeadRefused: return state == State::kReading ? std::optional(State::kWriting) : std::nullopt;
        default: return std::nullopt;
      }
    case State::kContinuing:
      return event == Event::kContinueSent ? std::optional(State::kReadingBody) : std::nullopt;
    case State::kHandling:
      switch (event) {
        case Event::kAnswerReady: return State::kWriting;
        case Event::kStreamOpened: return State::kStreaming;
        default: return std::nullopt;
      }
    case State::kWriting:
      switch (event) {
        case Event::kAnswerSentKeepAlive: return State::kReading;
        case Event::kAnswerSentClosing: return State::kDraining;
        default: return std::nullopt;
      }
    case State::kDraining:
    case State::kStreaming:
    case State::kClosed: return std::nullopt;
  }
  // Reached only by a value outside the enumerators.
  return std::nullopt;
}

// nextState() also asks this for kGiveWay, so a state added here becomes one that event can close.
bool waitsOnClient(State state) {
  switch (state) {
    case State::kReading:
    case State::kReadingBody:
    case State::kContinuing:
    case State::kWriting:
    case State::kDraining: return true;
    case State::kHandling:
    case State::kStreaming:
    case State::kClosed: return false;
  }
  return false;
}

// A subset of waitsOnClient(), so kGiveWay can close whichever connection holds memory here.
bool holdsForClient(State state) {
  return state == State::kReadingBody || state == State::kContinuing || state == State::kWriting;
}

}  // namespace corvane::board
