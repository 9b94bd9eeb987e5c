// Idle keep-alive connections are asked to close oldest first, each once.
#include "http/idle_connections.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvane {
namespace {

struct FakeIdle {
  FakeIdle(std::vector<int>& closed, int id) : closed_(closed), id_(id) {}
  std::vector<int>& closed_;
  int id_;
};

void closeIfIdle(const std::shared_ptr<void>& holder) {
  auto* idle = static_cast<FakeIdle*>(holder.get());
  idle->closed_.push_back(idle->id_);
}

TEST(IdleConnections, OldestIdleClosesFirstAndBusyOnesAreSkipped) {
  std::vector<int> closed;
  IdleConnections idle(closeIfIdle);
  std::vector<std::shared_ptr<FakeIdle>> holders;
  IdleConnections::Place places[4];
  for (int id = 0; id < 4; ++id) holders.push_back(std::make_shared<FakeIdle>(closed, id));
  for (int id = 0; id < 4; ++id) idle.enter(places[id], holders[id]);
  idle.leave(places[0]);               // a request arrived on it
  idle.enter(places[0], holders[0]);   // idle again: now the youngest
  idle.leave(places[2]);               // busy
  idle.leave(places[2]);               // leaving twice is harmless
  IdleConnections::Place gonePlace;
  {
    auto gone = std::make_shared<FakeIdle>(closed, 9);
    idle.enter(gonePlace, gone);
  }  // its last owner went before it left: skipped
  while (idle.closeOldest()) {
  }
  EXPECT_EQ(closed, (std::vector<int>{1, 3, 0}));
  // Every place is off the list again and may enter anew.
  idle.enter(places[2], holders[2]);
  EXPECT_TRUE(idle.closeOldest());
  EXPECT_EQ(closed.back(), 2);
  EXPECT_FALSE(idle.closeOldest());
}

}  // namespace
}  // namespace corvane
