// The connection's machine, the service's and the board's: every state and
// event from one table, and the books each state keeps the connection on.
#include "http/connection_state.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using State = ConnectionState;
using Event = ConnectionEvent;

constexpr State kStates[] = {State::kIdle,    State::kReading,  State::kReadingBody, State::kContinuing,
                             State::kHandling, State::kWriting, State::kRefusing,    State::kDraining,
                             State::kStreaming, State::kClosed};
constexpr Event kEvents[] = {Event::kBytesCame,         Event::kBodyAwaited,     Event::kContinueNeeded,
                             Event::kContinueSent,      Event::kRequestComplete, Event::kRequestRefused,
                             Event::kHeadOverBudget,    Event::kFailed,          Event::kAnswerWaits,
                             Event::kAnswerSent,        Event::kAnswerSentClosing, Event::kNothingBuffered,
                             Event::kStreamOpened,      Event::kGiveWay,         Event::kCloseIfIdle,
                             Event::kEnded};

// Every transition there is; any pair not listed leaves the state as it is
// (the event does not apply: an action of the books that finds the
// connection doing something else is ignored).
const std::map<std::pair<State, Event>, State> kTransitions = {
    {{State::kIdle, Event::kBytesCame}, State::kReading},
    {{State::kIdle, Event::kFailed}, State::kHandling},
    {{State::kIdle, Event::kCloseIfIdle}, State::kClosed},
    {{State::kIdle, Event::kEnded}, State::kClosed},
    {{State::kReading, Event::kBodyAwaited}, State::kReadingBody},
    {{State::kReading, Event::kContinueNeeded}, State::kContinuing},
    {{State::kReading, Event::kRequestComplete}, State::kHandling},
    {{State::kReading, Event::kRequestRefused}, State::kHandling},
    {{State::kReading, Event::kHeadOverBudget}, State::kRefusing},
    {{State::kReading, Event::kFailed}, State::kHandling},
    {{State::kReading, Event::kNothingBuffered}, State::kIdle},
    {{State::kReading, Event::kGiveWay}, State::kClosed},
    {{State::kReading, Event::kEnded}, State::kClosed},
    // A chunk-size line or trailer is a head part too: the head budget may refuse it.
    {{State::kReadingBody, Event::kBodyAwaited}, State::kReadingBody},
    {{State::kReadingBody, Event::kContinueNeeded}, State::kContinuing},
    {{State::kReadingBody, Event::kRequestComplete}, State::kHandling},
    {{State::kReadingBody, Event::kRequestRefused}, State::kHandling},
    {{State::kReadingBody, Event::kHeadOverBudget}, State::kRefusing},
    {{State::kReadingBody, Event::kFailed}, State::kHandling},
    {{State::kReadingBody, Event::kGiveWay}, State::kClosed},
    {{State::kReadingBody, Event::kEnded}, State::kClosed},
    {{State::kContinuing, Event::kContinueSent}, State::kReadingBody},
    {{State::kContinuing, Event::kFailed}, State::kClosed},
    {{State::kContinuing, Event::kGiveWay}, State::kClosed},
    {{State::kContinuing, Event::kEnded}, State::kClosed},
    // A request being answered is not the client's to hold up: no give way, no idle close.
    {{State::kHandling, Event::kAnswerWaits}, State::kWriting},
    {{State::kHandling, Event::kAnswerSent}, State::kReading},
    {{State::kHandling, Event::kStreamOpened}, State::kStreaming},
    {{State::kHandling, Event::kFailed}, State::kHandling},
    {{State::kHandling, Event::kEnded}, State::kClosed},
    {{State::kWriting, Event::kAnswerSent}, State::kReading},
    {{State::kWriting, Event::kAnswerSentClosing}, State::kDraining},
    {{State::kWriting, Event::kFailed}, State::kClosed},
    {{State::kWriting, Event::kGiveWay}, State::kClosed},
    {{State::kWriting, Event::kEnded}, State::kClosed},
    {{State::kRefusing, Event::kRequestRefused}, State::kHandling},
    {{State::kRefusing, Event::kFailed}, State::kHandling},
    {{State::kRefusing, Event::kEnded}, State::kClosed},
    {{State::kDraining, Event::kFailed}, State::kClosed},
    {{State::kDraining, Event::kGiveWay}, State::kClosed},
    {{State::kDraining, Event::kEnded}, State::kClosed},
};

const char* name(State state) {
  switch (state) {
    case State::kIdle: return "idle";
    case State::kReading: return "reading";
    case State::kReadingBody: return "reading body";
    case State::kContinuing: return "continuing";
    case State::kHandling: return "handling";
    case State::kWriting: return "writing";
    case State::kRefusing: return "refusing";
    case State::kDraining: return "draining";
    case State::kStreaming: return "streaming";
    case State::kClosed: return "closed";
  }
  return "?";
}

TEST(ConnectionState, MovesOnlyAsTheTableSays) {
  for (const State state : kStates) {
    for (const Event event : kEvents) {
      SCOPED_TRACE(std::string(name(state)) + ", event " + std::to_string(static_cast<int>(event)));
      const auto listed = kTransitions.find({state, event});
      const std::optional<State> next = nextState(state, event);
      if (listed == kTransitions.end()) {
        EXPECT_FALSE(next) << "moves to " << name(*next);
      } else {
        ASSERT_TRUE(next) << "does not move";
        EXPECT_STREQ(name(*next), name(listed->second));
      }
    }
  }
}

TEST(ConnectionState, KeepsEachStateOnItsBooks) {
  struct Books {
    State state;
    bool idle;   // on the service's idle list
    bool waits;  // on the board's list of connections waiting on their clients
    bool heads;  // may hold an unfinished head part on the head budget
    bool held;   // on the held budget
  };
  const Books books[] = {
      {State::kIdle, true, true, false, false},        {State::kReading, false, true, true, false},
      {State::kReadingBody, false, true, true, true},  {State::kContinuing, false, true, false, true},
      {State::kHandling, false, false, false, false},  {State::kWriting, false, true, false, true},
      {State::kRefusing, false, false, false, false},  {State::kDraining, false, true, false, false},
      {State::kStreaming, false, false, false, false}, {State::kClosed, false, false, false, false},
  };
  for (const Books& b : books) {
    SCOPED_TRACE(name(b.state));
    EXPECT_EQ(onIdleList(b.state), b.idle);
    EXPECT_EQ(waitsOnClient(b.state), b.waits);
    EXPECT_EQ(onHeadBudget(b.state), b.heads);
    EXPECT_EQ(onHeldBudget(b.state), b.held);
  }
}

}  // namespace
}  // namespace corvane
