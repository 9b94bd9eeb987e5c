// The board connection's machine: every state and event from one table, and
// the books each state keeps the connection on.
#include "connection_state.h"

#include <map>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

using State = ConnectionState;
using Event = ConnectionEvent;

// The table test pairs only what these two arrays hold, 8 states by 11 events or 88 pairs, so a
// new enumerator must be added here too or it goes untested.
constexpr State kStates[] = {State::kReading,  State::kReadingBody, State::kContinuing, State::kHandling,
                             State::kWriting,  State::kDraining,    State::kStreaming,  State::kClosed};
constexpr Event kEvents[] = {Event::kBodyAwaited,         Event::kContinueNeeded,    Event::kContinueSent,
                             Event::kRequestComplete,     Event::kAnswerReady,       Event::kAnswerSentKeepAlive,
                             Event::kAnswerSentClosing,   Event::kStreamOpened,      Event::kHeadRefused,
                             Event::kGiveWay,             Event::kEnded};

// Every transition there is; any pair not listed leaves the state as it is
// (the event does not apply).
const std::map<std::pair<State, Event>, State> kTransitions = {
    {{State::kReading, Event::kBodyAwaited}, State::kReadingBody},
    {{State::kReading, Event::kContinueNeeded}, State::kContinuing},
    {{State::kReading, Event::kRequestComplete}, State::kHandling},
    {{State::kReading, Event::kAnswerReady}, State::kWriting},
    {{State::kReading, Event::kHeadRefused}, State::kWriting},
    {{State::kReading, Event::kGiveWay}, State::kClosed},
    {{State::kReading, Event::kEnded}, State::kClosed},
    {{State::kReadingBody, Event::kBodyAwaited}, State::kReadingBody},
    {{State::kReadingBody, Event::kContinueNeeded}, State::kContinuing},
    {{State::kReadingBody, Event::kRequestComplete}, State::kHandling},
    {{State::kReadingBody, Event::kAnswerReady}, State::kWriting},
    {{State::kReadingBody, Event::kGiveWay}, State::kClosed},
    {{State::kReadingBody, Event::kEnded}, State::kClosed},
    {{State::kContinuing, Event::kContinueSent}, State::kReadingBody},
    {{State::kContinuing, Event::kGiveWay}, State::kClosed},
    {{State::kContinuing, Event::kEnded}, State::kClosed},
    // A request the board is answering is not the client's to hold up: no give way.
    {{State::kHandling, Event::kAnswerReady}, State::kWriting},
    {{State::kHandling, Event::kStreamOpened}, State::kStreaming},
    {{State::kHandling, Event::kEnded}, State::kClosed},
    {{State::kWriting, Event::kAnswerSentKeepAlive}, State::kReading},
    {{State::kWriting, Event::kAnswerSentClosing}, State::kDraining},
    {{State::kWriting, Event::kGiveWay}, State::kClosed},
    {{State::kWriting, Event::kEnded}, State::kClosed},
    {{State::kDraining, Event::kGiveWay}, State::kClosed},
    {{State::kDraining, Event::kEnded}, State::kClosed},
};

// The table test compares states through these words as well as printing them, so each state needs
// its own: two states sharing a word would pass for one another.
const char* name(State state) {
  switch (state) {
    case State::kReading: return "reading";
    case State::kReadingBody: return "reading body";
    case State::kContinuing: return "continuing";
    case State::kHandling: return "handling";
    case State::kWriting: return "writing";
    case State::kDraining: return "draining";
    case State::kStreaming: return "streaming";
    case State::kClosed: return "closed";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler that checks
  // switches over enums can point out a state left out.
  return "?";
}

// Checks both directions: a listed pair must give its target, and an unlisted one must give no
// state at all. Streaming and closed start no row, so every event must leave them unmoved.
TEST(ConnectionState, MovesOnlyAsTheTableSays) {
  for (const State state : kStates) {
    for (const Event event : kEvents) {
      // The event shows as its enumerator's number, the state as its word.
      SCOPED_TRACE(std::string(name(state)) + ", event " + std::to_string(static_cast<int>(event)));
      const auto listed = kTransitions.find({state, event});
      // An empty result means the event does not apply, which differs from moving to the same
      // state: reading body on kBodyAwaited is listed and must return kReadingBody.
      const std::optional<State> next = nextState(state, event);
      if (listed == kTransitions.end()) {
        // The message is evaluated only when the check fails, so next is dereferenced only when it
        // holds a state.
        EXPECT_FALSE(next) << "moves to " << name(*next);
      } else {
        // An assertion that ends the test, because the line below dereferences next.
        ASSERT_TRUE(next) << "does not move";
        EXPECT_STREQ(name(*next), name(listed->second));
      }
    }
  }
}

// The two books are checked apart, since a state may wait on the client while holding nothing for
// it, as reading and draining do.
TEST(ConnectionState, KeepsEachStateOnItsBooks) {
  struct Books {
    State state;
    bool waits;  // on the list a new client's descriptor is reclaimed from
    bool holds;  // on the held budget
  };
  // One row a state, written by hand: a new state needs its row here. Each state that holds also
  // waits, but not the reverse.
  const Books books[] = {
      {State::kReading, true, false},  {State::kReadingBody, true, true}, {State::kContinuing, true, true},
      {State::kHandling, false, false}, {State::kWriting, true, true},    {State::kDraining, true, false},
      {State::kStreaming, false, false}, {State::kClosed, false, false},
  };
  for (const Books& b : books) {
    SCOPED_TRACE(name(b.state));
    EXPECT_EQ(waitsOnClient(b.state), b.waits);
    EXPECT_EQ(holdsForClient(b.state), b.holds);
  }
}

}  // namespace
}  // namespace corvane::board
