// The board's history of each coin: a point at first sight and at each
// change of price or stock, both budgets kept at their edges, and the work
// of keeping them bounded per record whatever the number of coins.
#include "coin_history.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

std::vector<std::int64_t> times(const std::vector<HistoryPoint>& points) {
  std::vector<std::int64_t> t;
  for (const HistoryPoint& point : points) t.push_back(point.t);
  return t;
}

std::string coinName(std::size_t i) { return "C" + std::to_string(i); }

// Records a change of coin i's price at time t.
void change(CoinHistory& history, std::size_t i, std::int64_t t) { history.record(coinName(i), t, t, 1); }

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

// The board's own budgets: 4,096 points a coin, 1,048,576 in all.
TEST(CoinHistory, KeepsTheDefaultBudgetsAtTheirEdges) {
  CoinHistory history;
  const HistoryBudget budget;
  const std::size_t coins = budget.pointsInAll / budget.pointsPerCoin;  // 256 full coins
  for (std::size_t i = 0; i < coins; ++i) {
    const std::size_t count = i + 1 == coins ? budget.pointsPerCoin - 1 : budget.pointsPerCoin;
    for (std::size_t t = 0; t < count; ++t) change(history, i, static_cast<std::int64_t>(t));
  }
  change(history, coins - 1, 1'000'000);
  EXPECT_EQ(history.size(), budget.pointsInAll) << "both at their budgets: nothing thinned";
  EXPECT_EQ(history.points(coinName(0)).size(), budget.pointsPerCoin);

  history.record("NEW", 1, 1, 1);  // one over the budget in all
  std::size_t thinned = 0;
  for (std::size_t i = 0; i < coins; ++i) {
    const auto& points = history.points(coinName(i));
    if (points.size() != budget.pointsPerCoin) {
      ++thinned;
      EXPECT_EQ(points.size(), budget.pointsPerCoin - budget.pointsPerCoin / 4) << "a quarter of one coin goes";
    }
  }
  EXPECT_EQ(thinned, 1u);
  EXPECT_EQ(history.points("NEW").size(), 1u);
  EXPECT_EQ(history.size(), budget.pointsInAll + 1 - budget.pointsPerCoin / 4);

  // One over a coin's own budget: a quarter of that coin goes, first and latest stay.
  change(history, 1, 2'000'000);
  const auto& points = history.points(coinName(1));
  EXPECT_EQ(points.size(), budget.pointsPerCoin + 1 - budget.pointsPerCoin / 4);
  EXPECT_EQ(points.front().t, 0);
  EXPECT_EQ(points.back().t, 2'000'000);
}

// Random changes and removals on a few coins under small budgets, each step
// checked against what the board recorded: every coin keeps a subsequence
// of its changes with the first and the latest, within both budgets.
TEST(CoinHistory, KeepsFirstSightAndLatestPointThroughRandomChanges) {
  const HistoryBudget budget{16, 60};
  CoinHistory history(budget);
  std::map<std::string, std::vector<HistoryPoint>> recorded;
  std::mt19937 random(7);
  for (std::int64_t t = 0; t < 20'000; ++t) {
    const std::string key = coinName(random() % 12);
    if (random() % 50 == 0) {
      history.drop(key);
      recorded.erase(key);
      continue;
    }
    const HistoryPoint point{t, static_cast<std::int64_t>(random() % 3), 1};
    history.record(key, point.t, point.price, point.stock);
    std::vector<HistoryPoint>& seen = recorded[key];
    if (seen.empty() || seen.back().price != point.price) seen.push_back(point);

    std::size_t size = 0;
    bool beyondTwo = false;
    for (const auto& [name, changes] : recorded) {
      const auto& points = history.points(name);
      ASSERT_FALSE(points.empty()) << name << " at " << t;
      EXPECT_EQ(points.front(), changes.front()) << name << " keeps its first sight, at " << t;
      EXPECT_EQ(points.back(), changes.back()) << name << " keeps its latest point, at " << t;
      EXPECT_LE(points.size(), budget.pointsPerCoin) << name << " at " << t;
      EXPECT_TRUE(std::includes(changes.begin(), changes.end(), points.begin(), points.end(),
                                [](const HistoryPoint& a, const HistoryPoint& b) { return a.t < b.t; }))
          << name << " holds only points it was given, oldest first, at " << t;
      size += points.size();
      beyondTwo = beyondTwo || points.size() > 2;
    }
    ASSERT_EQ(history.size(), size) << "at " << t;
    EXPECT_TRUE(size <= budget.pointsInAll || !beyondTwo) << "at " << t;
  }
}

TEST(CoinHistory, DropFreesACoinsPointsAndACoinSeenAgainStartsAnew) {
  CoinHistory history(HistoryBudget{1000, 20});
  for (std::int64_t t = 0; t < 10; ++t) change(history, 0, t);  // the fullest coin
  for (std::size_t i = 1; i <= 3; ++i) {
    for (std::int64_t t = 0; t < 3; ++t) change(history, i, t);  // three coins of three points
  }
  EXPECT_EQ(history.size(), 19u);
  history.drop(coinName(0));
  history.drop(coinName(2));  // in the middle of the coins of three points
  EXPECT_EQ(history.size(), 6u);
  change(history, 0, 100);
  EXPECT_EQ(times(history.points(coinName(0))), (std::vector<std::int64_t>{100}));
  EXPECT_EQ(history.size(), 7u);

  // Over the budget again: the coins left give up their points, the dropped ones hold none.
  for (std::size_t i = 10; i < 24; ++i) change(history, i, 0);
  EXPECT_EQ(history.size(), 20u);
  EXPECT_TRUE(history.points(coinName(2)).empty());
  EXPECT_EQ(history.points(coinName(1)).size() + history.points(coinName(3)).size(), 5u);
  change(history, 0, 101);
  EXPECT_EQ(times(history.points(coinName(0))), (std::vector<std::int64_t>{100, 101}));
  EXPECT_EQ(history.size(), 20u);
}

// With more coins than the budget in all can hold twice, every coin keeps
// its first sight and latest point and nothing else, however often it changes.
TEST(CoinHistory, KeepsOnlyFirstAndLatestWhenTheListingOutgrowsTheBudget) {
  CoinHistory history(HistoryBudget{1000, 10});
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::int64_t t = 0; t < 4; ++t) change(history, i, t);
  }
  EXPECT_EQ(history.size(), 16u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(times(history.points(coinName(i))), (std::vector<std::int64_t>{0, 3})) << coinName(i);
  }
  const std::uint64_t work = history.budgetWork();
  history.record("NEW", 9, 9, 9);
  EXPECT_LE(history.budgetWork() - work, 1u) << "no coin can be thinned: none is walked";
  EXPECT_EQ(history.size(), 17u);
}

struct CostCase {
  const char* name;
  HistoryBudget budget;
  std::size_t coins;
};

// The work of keeping the budgets, counted by the history itself: thinning n
// points frees at least n / 7 of them (n = 7 frees one), each point recorded
// is freed at most once, and the count of the fullest coin falls at most as
// often as it rises, one a record: at most 8 a record, whatever the number
// of coins.
TEST(CoinHistory, KeepsItsBudgetsInBoundedWorkPerRecord) {
  const CostCase cases[] = {
      {"many calm coins over the budget in all", {4096, 1000}, 20'000},
      {"a few busy coins at the budget in all", {4096, 1000}, 5},
      {"one busy coin at its own budget", {64, 1u << 20}, 1},
  };
  constexpr std::size_t kChanges = 100'000;
  for (const CostCase& c : cases) {
    CoinHistory history(c.budget);
    for (std::size_t i = 0; i < c.coins; ++i) {
      change(history, i, 0);
      change(history, i, 1);
    }
    std::mt19937 random(11);
    for (std::size_t n = 0; n < kChanges; ++n) change(history, random() % c.coins, static_cast<std::int64_t>(n + 2));
    const std::size_t records = 2 * c.coins + kChanges;
    EXPECT_LE(history.budgetWork(), 8 * records) << c.name << ": " << history.budgetWork() << " for " << records;
    EXPECT_TRUE(history.size() <= c.budget.pointsInAll || c.coins * 2 > c.budget.pointsInAll) << c.name;
  }
}

}  // namespace
}  // namespace corvane::board
