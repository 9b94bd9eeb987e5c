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

struct FakeIdle {
  FakeIdle(std::vector<int>& closed, int id) : closed_(closed), id_(id) {}
  std::vector<int>& closed_;
  int id_;
};

void closeIfIdle(const std::shared_ptr<void>& holder) {
  auto* idle = static_cast<FakeIdle*>(holder.get());
  idle->closed_.push_back(idle->id_);
}

// A time in milliseconds after an arbitrary start.
IdleConnections::Clock::time_point at(int ms) { return IdleConnections::Clock::time_point(milliseconds(ms)); }

TEST(IdleConnections, OldestIdleClosesFirstAndBusyOnesAreSkipped) {
  std::vector<int> closed;
  IdleConnections idle(closeIfIdle);
  std::vector<std::shared_ptr<FakeIdle>> holders;
  IdleConnections::Place places[4];
  for (int id = 0; id < 4; ++id) holders.push_back(std::make_shared<FakeIdle>(closed, id));
  for (int id = 0; id < 4; ++id) idle.enter(places[id], holders[id], at(id));
  idle.leave(places[0]);                     // a request arrived on it
  idle.enter(places[0], holders[0], at(4));  // idle again: now the youngest
  idle.leave(places[2]);                     // busy
  idle.leave(places[2]);                     // leaving twice is harmless
  IdleConnections::Place gonePlace;
  {
    auto gone = std::make_shared<FakeIdle>(closed, 9);
    idle.enter(gonePlace, gone, at(5));
  }  // its last owner went before it left: skipped
  while (idle.closeOldest()) {
  }
  EXPECT_EQ(closed, (std::vector<int>{1, 3, 0}));
  // Every place is off the list again and may enter anew.
  idle.enter(places[2], holders[2], at(6));
  EXPECT_TRUE(idle.closeOldest());
  EXPECT_EQ(closed.back(), 2);
  EXPECT_FALSE(idle.closeOldest());
}

// One thread's list may hold only the newest connection of all while the
// others hold older ones: those close first.
TEST(IdleConnections, LongestIdleOfAllListsClosesFirst) {
  std::vector<int> closed;
  std::vector<std::unique_ptr<IdleConnections>> lists;
  for (int i = 0; i < 3; ++i) lists.push_back(std::make_unique<IdleConnections>(closeIfIdle));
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
    lists[entries[id].list]->enter(places[id], holders[id], at(entries[id].since));
  }
  {
    // Its owner is gone when its turn comes: skipped, and the choice made again.
    auto gone = std::make_shared<FakeIdle>(closed, 9);
    lists[1]->enter(gonePlace, gone, at(55));
  }
  lists[0]->leave(places[1]);  // busy again
  while (closeLongestIdle(lists)) {
  }
  EXPECT_EQ(closed, (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_FALSE(closeLongestIdle({}));
}

}  // namespace
}  // namespace corvane
