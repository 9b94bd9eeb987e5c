// The held budget: connections that wait on their clients, shared answer
// pieces counted once, and the longest waiting closed first past the limit.
#include "http/held_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

// A connection that counts the times it was asked to give way, and keeps the wait of the last.
struct FakeConnection {
  int gaveWay = 0;
  Wait gaveWayIn = 0;
  ConnectionActions actions{nullptr,
                            [this](Wait wait) {
                              ++gaveWay;
                              gaveWayIn = wait;
                            },
                            nullptr};
};

// The actions of connection, owned with it.
std::shared_ptr<const ConnectionActions> actionsOf(const std::shared_ptr<FakeConnection>& connection) {
  return {connection, &connection->actions};
}

struct Connections {
  std::vector<std::shared_ptr<FakeConnection>> all;
  explicit Connections(int count) {
    for (int i = 0; i < count; ++i) all.push_back(std::make_shared<FakeConnection>());
  }
  FakeConnection* operator[](int i) const { return all[static_cast<std::size_t>(i)].get(); }
  std::shared_ptr<const ConnectionActions> holder(int i) const { return actionsOf(all[static_cast<std::size_t>(i)]); }
};

TEST(HeldBudget, TheLongestWaitingGiveWayUntilTheTotalFits) {
  HeldBudget budget(100);
  Connections c(4);
  budget.hold(c[0], 40, {}, 0, c.holder(0));
  budget.hold(c[1], 40, {}, 0, c.holder(1));
  budget.hold(c[2], 10, {}, 0, c.holder(2));
  budget.progressed(c[0]);  // its client took bytes: it has waited least
  budget.hold(c[3], 60, {}, 0, c.holder(3));  // 150: the two that waited longest go, in turn
  EXPECT_EQ(c[1]->gaveWay, 1);
  EXPECT_EQ(c[2]->gaveWay, 1);
  EXPECT_EQ(c[0]->gaveWay + c[3]->gaveWay, 0);
  EXPECT_EQ(budget.total(), 100u);
  budget.release(c[0]);
  budget.release(c[0]);  // released twice, counted off once
  EXPECT_EQ(budget.total(), 60u);
}

TEST(HeldBudget, HoldingAgainReplacesAndCountsAsANewWait) {
  HeldBudget budget(100);
  Connections c(2);
  budget.hold(c[0], 60, {}, 0, c.holder(0));
  budget.hold(c[1], 30, {}, 0, c.holder(1));
  budget.hold(c[0], 50, {}, 0, c.holder(0));  // 80, and now the younger of the two
  EXPECT_EQ(budget.total(), 80u);
  budget.hold(c[1], 60, {}, 0, c.holder(1));  // 110: the one that waited longest is c[0]
  EXPECT_EQ(c[0]->gaveWay, 1);
  EXPECT_EQ(c[1]->gaveWay, 0);
  EXPECT_EQ(budget.total(), 60u);
}

TEST(HeldBudget, ThePieceOfManyAnswersCountsOnceAndStaticPiecesNotAtAll) {
  HeldBudget budget(1000);
  Connections c(3);
  const auto shared = std::make_shared<const std::string>(300, 's');
  const std::vector<BodyPiece> pieces = {{shared, *shared}, {nullptr, "static text"}};
  budget.hold(c[0], 10, pieces, 0, c.holder(0));
  budget.hold(c[1], 10, pieces, 0, c.holder(1));
  EXPECT_EQ(budget.total(), 320u);
  budget.release(c[0]);
  EXPECT_EQ(budget.total(), 310u);  // still held by the other answer
  budget.release(c[1]);
  EXPECT_EQ(budget.total(), 0u);
  // A different piece of the same text is a different piece.
  budget.hold(c[0], 0, {{shared, std::string_view(*shared).substr(0, 100)}}, 0, c.holder(0));
  budget.hold(c[1], 0, pieces, 0, c.holder(1));
  EXPECT_EQ(budget.total(), 400u);
}

TEST(HeldBudget, ClosingASharerFreesOnlyWhatItHeldAlone) {
  HeldBudget budget(500);
  Connections c(3);
  const auto shared = std::make_shared<const std::string>(400, 's');
  const std::vector<BodyPiece> pieces = {{shared, *shared}};
  budget.hold(c[0], 20, pieces, 0, c.holder(0));
  budget.hold(c[1], 20, pieces, 0, c.holder(1));
  budget.hold(c[2], 80, {}, 0, c.holder(2));  // 520: c[0] goes, but the piece stays held by c[1]
  EXPECT_EQ(c[0]->gaveWay, 1);
  EXPECT_EQ(c[1]->gaveWay, 0);
  EXPECT_EQ(budget.total(), 500u);
}

TEST(HeldBudget, TheOneWaitingLeastIsKeptEvenAloneOverTheLimit) {
  HeldBudget budget(100);
  Connections c(2);
  budget.hold(c[0], 500, {}, 0, c.holder(0));
  EXPECT_EQ(c[0]->gaveWay, 0);
  budget.hold(c[1], 10, {}, 0, c.holder(1));  // the older, larger one goes; the newest stays
  EXPECT_EQ(c[0]->gaveWay, 1);
  EXPECT_EQ(c[1]->gaveWay, 0);
  EXPECT_EQ(budget.total(), 10u);
}

TEST(HeldBudget, AConnectionAlreadyGoneLeavesTheBooksWithoutBeingAsked) {
  HeldBudget budget(100);
  Connections c(1);
  {
    auto gone = std::make_shared<FakeConnection>();
    budget.hold(gone.get(), 90, {}, 0, actionsOf(gone));
  }
  budget.hold(c[0], 20, {}, 0, c.holder(0));
  EXPECT_EQ(budget.total(), 20u);
  EXPECT_EQ(c[0]->gaveWay, 0);
}

TEST(HeldBudget, GivingWayNamesTheWaitTheConnectionWasBookedIn) {
  HeldBudget budget(100);
  Connections c(2);
  budget.hold(c[0], 60, {}, 4, c.holder(0));
  budget.hold(c[0], 60, {}, 5, c.holder(0));  // a later wait of the same connection
  budget.hold(c[1], 60, {}, 3, c.holder(1));
  EXPECT_EQ(c[0]->gaveWay, 1);
  EXPECT_EQ(c[0]->gaveWayIn, 5u);
  EXPECT_EQ(c[1]->gaveWay, 0);
}

}  // namespace
}  // namespace corvane
