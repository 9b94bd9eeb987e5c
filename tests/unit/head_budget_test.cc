// The shared budget of unfinished heads: the largest is refused once the total passes the limit.
#include "http/head_budget.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane {
namespace {

// Registers counting holders with a budget of 100 and checks who is refused and what total
// remains. An update replaces the holder's earlier size; once the sum exceeds the limit, the
// budget calls refuse for the largest and takes its size off.
struct FakeHolder {
  int refusals = 0;
};

// The budget hands holders back without their type, so the cast is right only while the tests
// register nothing but FakeHolder.
void refuse(const std::shared_ptr<void>& holder) { ++static_cast<FakeHolder*>(holder.get())->refusals; }

TEST(HeadBudget, RefusesTheLargestOncePastTheLimit) {
  HeadBudget budget(100, refuse);
  auto small = std::make_shared<FakeHolder>(), large = std::make_shared<FakeHolder>(),
       middle = std::make_shared<FakeHolder>();
  budget.update(small.get(), 10, small);
  budget.update(large.get(), 60, large);
  budget.update(middle.get(), 30, middle);
  // Exactly 100 is still within the limit.
  EXPECT_EQ(budget.total(), 100u);
  EXPECT_EQ(large->refusals, 0);
  budget.update(small.get(), 20, small);  // 110: the largest goes, not the one that grew
  EXPECT_EQ(large->refusals, 1);
  EXPECT_EQ(small->refusals + middle->refusals, 0);
  EXPECT_EQ(budget.total(), 50u);
}

TEST(HeadBudget, FinishedAndGoneHoldersLeaveTheBooks) {
  HeadBudget budget(100, refuse);
  auto first = std::make_shared<FakeHolder>(), second = std::make_shared<FakeHolder>();
  budget.update(first.get(), 70, first);
  // Size 0 takes the first holder off; otherwise 70 + 90 = 160 would cause a refusal below.
  budget.update(first.get(), 0, first);
  budget.update(second.get(), 90, second);
  EXPECT_EQ(budget.total(), 90u);
  EXPECT_EQ(first->refusals + second->refusals, 0);
  {
    auto gone = std::make_shared<FakeHolder>();
    budget.update(gone.get(), 5, gone);
    budget.update(gone.get(), 0, {});
  }
  EXPECT_EQ(budget.total(), 90u);
}

TEST(HeadBudget, AHolderAloneOverTheLimitIsRefused) {
  HeadBudget budget(100, refuse);
  auto holder = std::make_shared<FakeHolder>();
  budget.update(holder.get(), 101, holder);
  EXPECT_EQ(holder->refusals, 1);
  EXPECT_EQ(budget.total(), 0u);
}

}  // namespace
}  // namespace corvane
