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
  for (int id = 0; id < 4; ++id) holders.push_back(std::make_shared<FakeIdle>(closed, id));
  for (const auto& holder : holders) idle.enter(holder.get(), holder);
  idle.leave(holders[0].get());                    // a request arrived on it
  idle.enter(holders[0].get(), holders[0]);        // idle again: now the youngest
  idle.leave(holders[2].get());                    // busy
  {
    auto gone = std::make_shared<FakeIdle>(closed, 9);
    idle.enter(gone.get(), gone);
  }  // ended without leaving: skipped
  while (idle.closeOldest()) {
  }
  EXPECT_EQ(closed, (std::vector<int>{1, 3, 0}));
}

}  // namespace
}  // namespace corvane
