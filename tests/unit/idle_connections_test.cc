// Idle keep-alive connections are asked to close oldest first, each once,
// whichever thread's list they are on.
#include "http/idle_connections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace corvane {
namespace {

using std::chrono::milliseconds;

// An idle connection that records its id when asked to close, and the wait it was asked in.
struct FakeIdle {
  FakeIdle(std::vector<int>& closed, int id) : closed_(closed), id_(id) {}
  std::vector<int>& closed_;
  int id_;
  Wait closedIn = 0;
  ConnectionActions actions{nullptr, nullptr, [this](Wait wait) {
                              closed_.push_back(id_);
                              closedIn = wait;
                            }};
};

// The actions of idle, owned with it.
std::shared_ptr<const ConnectionActions> actionsOf(const std::shared_ptr<FakeIdle>& idle) {
  return {idle, &idle->actions};
}

// A time in milliseconds after an arbitrary start.
IdleConnections::Clock::time_point at(int ms) { return IdleConnections::Clock::time_point(milliseconds(ms)); }

TEST(IdleConnections, OldestIdleClosesFirstAndBusyOnesAreSkipped) {
  std::vector<int> closed;
  IdleConnections idle;
  std::vector<std::shared_ptr<FakeIdle>> holders;
  IdleConnections::Place places[4];
  for (int id = 0; id < 4; ++id) holders.push_back(std::make_shared<FakeIdle>(closed, id));
  for (int id = 0; id < 4; ++id) idle.enter(places[id], actionsOf(holders[id]), 0, at(id));
  idle.leave(places[0]);                     // a request arrived on it
  idle.enter(places[0], actionsOf(holders[0]), 0, at(4));  // idle again: now the youngest
  idle.leave(places[2]);                     // busy
  idle.leave(places[2]);                     // leaving twice is harmless
  IdleConnections::Place gonePlace;
  {
    auto gone = std::make_shared<FakeIdle>(closed, 9);
    idle.enter(gonePlace, actionsOf(gone), 0, at(5));
  }  // its last owner went before it left: skipped
  while (idle.closeOldest()) {
  }
  EXPECT_EQ(closed, (std::vector<int>{1, 3, 0}));
  // Every place is off the list again and may enter anew.
  idle.enter(places[2], actionsOf(holders[2]), 0, at(6));
  EXPECT_TRUE(idle.closeOldest());
  EXPECT_EQ(closed.back(), 2);
  EXPECT_FALSE(idle.closeOldest());
}

// One thread's list may hold only the newest connection of all while the
// others hold older ones: those close first.
TEST(IdleConnections, LongestIdleOfAllListsClosesFirst) {
  std::vector<int> closed;
  std::vector<std::unique_ptr<IdleConnections>> lists;
  for (int i = 0; i < 3; ++i) lists.push_back(std::make_unique<IdleConnections>());
  struct Entry {
    int list;
    int since;
  };
  const Entry entries[] = {{2, 10}, {0, 30}, {1, 20}, {2, 40}, {1, 50}, {0, 60}};
  constexpr int kEntries = sizeof entries / sizeof entries[0];
  std::vector<std::shared_ptr<FakeIdle>> holders;
  IdleConnections::Place places[kEntries];
  IdleConnections::Place gonePlace;
  for (int id = 0; id < kEntries; ++id) {
    holders.push_back(std::make_shared<FakeIdle>(closed, id));
    lists[entries[id].list]->enter(places[id], actionsOf(holders[id]), 0, at(entries[id].since));
  }
  {
    // Its owner is gone when its turn comes: skipped, and the choice made again.
    auto gone = std::make_shared<FakeIdle>(closed, 9);
    lists[1]->enter(gonePlace, actionsOf(gone), 0, at(55));
  }
  lists[0]->leave(places[1]);  // busy again
  while (closeLongestIdle(lists)) {
  }
  EXPECT_EQ(closed, (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_FALSE(closeLongestIdle({}));
}

TEST(IdleConnections, TheCloseNamesTheWaitTheConnectionBecameIdleIn) {
  std::vector<int> closed;
  IdleConnections idle;
  auto holder = std::make_shared<FakeIdle>(closed, 0);
  IdleConnections::Place place;
  idle.enter(place, actionsOf(holder), 3, at(0));
  idle.leave(place);
  idle.enter(place, actionsOf(holder), 5, at(1));
  ASSERT_TRUE(idle.closeOldest());
  EXPECT_EQ(holder->closedIn, 5u);
}

}  // namespace
}  // namespace corvane
