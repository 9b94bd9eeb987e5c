// The board's history of each coin: a point at first sight and at each
// change of price or stock, and both budgets kept at their edges.
#include "coin_history.h"

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

std::vector<std::int64_t> times(const std::vector<HistoryPoint>& points) {
  std::vector<std::int64_t> t;
  for (const HistoryPoint& point : points) t.push_back(point.t);
  return t;
}

TEST(CoinHistory, RecordsFirstSightAndEachChangeOfPriceOrStock) {
  CoinHistory history;
  history.record("ABC", 1, 100, 5);
  history.record("ABC", 2, 100, 5);  // a change of another field: no point
  history.record("ABC", 3, 101, 5);
  history.record("ABC", 4, 101, 4);
  history.record("XYZ", 5, 7, 7);
  EXPECT_EQ(history.points("ABC"), (std::vector<HistoryPoint>{{1, 100, 5}, {3, 101, 5}, {4, 101, 4}}));
  EXPECT_EQ(history.size(), 4u);
  EXPECT_TRUE(history.points("NONE").empty());

  history.drop("ABC");
  history.drop("NONE");
  EXPECT_TRUE(history.points("ABC").empty());
  EXPECT_EQ(history.size(), 1u);
  history.record("ABC", 9, 101, 4);  // a coin created again starts anew
  EXPECT_EQ(history.points("ABC"), (std::vector<HistoryPoint>{{9, 101, 4}}));
}

TEST(CoinHistory, ThinsTheOlderHalfOfACoinPastItsBudget) {
  CoinHistory history(HistoryBudget{8, 1000});
  for (std::int64_t t = 0; t < 8; ++t) history.record("ABC", t, t, 1);
  EXPECT_EQ(times(history.points("ABC")), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7})) << "at the budget";
  history.record("ABC", 8, 8, 1);
  // Nine points: every second one of the older four goes, the first sight stays.
  EXPECT_EQ(times(history.points("ABC")), (std::vector<std::int64_t>{0, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(history.size(), 7u);
  for (std::int64_t t = 9; t < 200; ++t) history.record("ABC", t, t, 1);
  const auto points = history.points("ABC");
  EXPECT_LE(points.size(), 8u);
  EXPECT_EQ(points.front().t, 0);
  EXPECT_EQ(points.back().t, 199);
  EXPECT_EQ(history.size(), points.size());
}

TEST(CoinHistory, KeepsThePointsInAllWithinTheirBudget) {
  CoinHistory history(HistoryBudget{1000, 40});
  for (std::int64_t t = 0; t < 30; ++t) history.record("BUSY", t, t, 1);
  for (std::int64_t t = 0; t < 10; ++t) history.record("CALM" + std::to_string(t), t, 1, 1);
  EXPECT_EQ(history.size(), 40u) << "at the budget";
  history.record("LAST", 50, 1, 1);
  EXPECT_LE(history.size(), 40u);
  EXPECT_LT(history.points("BUSY").size(), 30u) << "the coin with the most points gives them up";
  EXPECT_EQ(history.points("BUSY").back().t, 29);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(history.points("CALM" + std::to_string(i)).size(), 1u);

  // One point a coin cannot be thinned: the first sight of each is kept.
  CoinHistory crowded(HistoryBudget{1000, 4});
  for (int i = 0; i < 6; ++i) crowded.record("K" + std::to_string(i), i, 1, 1);
  EXPECT_EQ(crowded.size(), 6u);
}

}  // namespace
}  // namespace corvane::board
