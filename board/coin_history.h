// Each listed coin's price and stock at every change the board saw, from its
// first sight on, in a fixed budget of points: when a coin is full, or the
// whole history is, the older half of that coin's points, or of the coin
// with the most, is thinned out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::board {

struct HistoryPoint {
  std::int64_t t = 0;  // the board's Unix time in ms
  std::int64_t price = 0;
  std::int64_t stock = 0;

  bool operator==(const HistoryPoint& other) const { return t == other.t && price == other.price && stock == other.stock; }
};

struct HistoryBudget {
  std::size_t pointsPerCoin = 4096;
  std::size_t pointsInAll = 1u << 20;  // 24 bytes each
};

// A coin always keeps its first sight and its latest point. After each call
// no coin holds more than pointsPerCoin points (or two, when that is less),
// and size() is within pointsInAll unless no coin holds more than those two:
// then nothing is thinned and no coin is walked. The budget in all thus
// bounds the points beyond each coin's first and latest; those, two a listed
// coin, are bounded by the listing. A record costs amortised constant time
// whatever the number of coins. Not thread-safe.
class CoinHistory {
 public:
  explicit CoinHistory(HistoryBudget budget = {});
  CoinHistory(const CoinHistory&) = delete;  // its coins link to one another
  CoinHistory& operator=(const CoinHistory&) = delete;

  // Adds a point for key when it has none yet or price or stock differs
  // from its latest one; then keeps both budgets by thinning that coin, or
  // the coin with the most points, by about a quarter.
  void record(std::string_view key, std::int64_t t, std::int64_t price, std::int64_t stock);

  // Forgets key's points: its coin left the market.
  void drop(std::string_view key);

  // key's points, oldest first; empty for a key without history.
  const std::vector<HistoryPoint>& points(std::string_view key) const;

  std::size_t size() const { return size_; }

  // The points moved and the point counts passed over while keeping the
  // budgets, since construction: a few per record on average, whatever the
  // number of coins. For tests and benchmarks.
  std::uint64_t budgetWork() const { return budgetWork_; }

 private:
  // One coin's points, linked among the coins holding as many.
  struct Coin {
    std::vector<HistoryPoint> points;
    Coin* previous = nullptr;
    Coin* next = nullptr;
  };

  // Mixes in a seed drawn at construction, so that coin names cannot be
  // chosen to crowd one bucket of the map.
  struct KeyHash {
    std::size_t seed = 0;
    std::size_t operator()(std::string_view key) const;
  };

  Coin& findOrAdd(std::string_view key);
  void thin(Coin& coin);
  void keepTotalBudget();
  Coin* fullestCoin();
  void relink(Coin& coin, std::size_t from);
  void unlink(Coin& coin, std::size_t count);

  HistoryBudget budget_;
  std::unordered_map<std::string, Coin, KeyHash> coins_;  // its elements stay in place
  std::vector<Coin*> byCount_;  // [n]: the first of the coins holding n points
  std::size_t mostPoints_ = 0;  // no coin holds more; lowered when looked for
  std::size_t size_ = 0;        // points in all
  std::uint64_t budgetWork_ = 0;
};

}  // namespace corvane::board
