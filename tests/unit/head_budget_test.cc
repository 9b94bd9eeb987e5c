// The shared budget of unfinished heads: the largest is refused once the total passes the limit.
#include "http/head_budget.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane {
namespace {

// A connection that counts the refusals asked of it, and keeps the wait of the last.
struct FakeHolder {
  int refusals = 0;
  Wait refusedWait = 0;
  ConnectionActions actions{[this](Wait wait) {
                              ++refusals;
                              refusedWait = wait;
                            },
                            nullptr, nullptr};
};

// The actions of holder, owned with it.
std::shared_ptr<const ConnectionActions> actionsOf(const std::shared_ptr<FakeHolder>& holder) {
  return {holder, &holder->actions};
}

TEST(HeadBudget, RefusesTheLargestOncePastTheLimit) {
  HeadBudget budget(100);
  auto small = std::make_shared<FakeHolder>(), large = std::make_shared<FakeHolder>(),
       middle = std::make_shared<FakeHolder>();
  budget.update(small.get(), 10, 0, actionsOf(small));
  budget.update(large.get(), 60, 0, actionsOf(large));
  budget.update(middle.get(), 30, 0, actionsOf(middle));
  EXPECT_EQ(budget.total(), 100u);
  EXPECT_EQ(large->refusals, 0);
  budget.update(small.get(), 20, 0, actionsOf(small));  // 110: the largest goes, not the one that grew
  EXPECT_EQ(large->refusals, 1);
  EXPECT_EQ(small->refusals + middle->refusals, 0);
  EXPECT_EQ(budget.total(), 50u);
}

TEST(HeadBudget, FinishedAndGoneHoldersLeaveTheBooks) {
  HeadBudget budget(100);
  auto first = std::make_shared<FakeHolder>(), second = std::make_shared<FakeHolder>();
  budget.update(first.get(), 70, 0, actionsOf(first));
  budget.update(first.get(), 0, 0, actionsOf(first));
  budget.update(second.get(), 90, 0, actionsOf(second));
  EXPECT_EQ(budget.total(), 90u);
  EXPECT_EQ(first->refusals + second->refusals, 0);
  {
    auto gone = std::make_shared<FakeHolder>();
    budget.update(gone.get(), 5, 0, actionsOf(gone));
    budget.update(gone.get(), 0, 0, {});
  }
  EXPECT_EQ(budget.total(), 90u);
}

TEST(HeadBudget, AHolderAloneOverTheLimitIsRefused) {
  HeadBudget budget(100);
  auto holder = std::make_shared<FakeHolder>();
  budget.update(holder.get(), 101, 0, actionsOf(holder));
  EXPECT_EQ(holder->refusals, 1);
  EXPECT_EQ(budget.total(), 0u);
}

TEST(HeadBudget, ARefusalNamesTheWaitTheHeadWasBookedIn) {
  HeadBudget budget(100);
  auto holder = std::make_shared<FakeHolder>(), other = std::make_shared<FakeHolder>();
  budget.update(holder.get(), 50, 7, actionsOf(holder));
  budget.update(holder.get(), 50, 8, actionsOf(holder));  // the same bytes in a new wait: booked anew
  budget.update(other.get(), 40, 1, actionsOf(other));
  budget.update(other.get(), 40, 1, actionsOf(other));
  EXPECT_EQ(budget.total(), 90u);
  budget.update(other.get(), 60, 1, actionsOf(other));  // 110: the largest goes
  EXPECT_EQ(other->refusals, 1);
  EXPECT_EQ(other->refusedWait, 1u);
  budget.update(other.get(), 0, 2, actionsOf(other));
  budget.update(holder.get(), 101, 9, actionsOf(holder));
  EXPECT_EQ(holder->refusals, 1);
  EXPECT_EQ(holder->refusedWait, 9u);
  EXPECT_EQ(budget.total(), 0u);
}

}  // namespace
}  // namespace corvane
