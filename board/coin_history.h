// Each listed coin's price and stock at every change the board saw, from its
// first sight on, in a fixed budget of points: when a coin or the whole
// history is full, the older half of a coin's points is thinned out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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

class CoinHistory {
 public:
  explicit CoinHistory(HistoryBudget budget = {}) : budget_(budget) {}

  // Adds a point for key when it has none yet or price or stock differs
  // from its latest one; then keeps both budgets.
  void record(std::string_view key, std::int64_t t, std::int64_t price, std::int64_t stock);

  // Forgets key's points: its coin left the market.
  void drop(std::string_view key);

  // key's points, oldest first; empty for a key without history.
  const std::vector<HistoryPoint>& points(std::string_view key) const;

  std::size_t size() const { return size_; }

 private:
  std::size_t thin(std::vector<HistoryPoint>& points);
  void keepTotalBudget();

  HistoryBudget budget_;
  std::map<std::string, std::vector<HistoryPoint>, std::less<>> coins_;
  std::size_t size_ = 0;  // points in all
};

}  // namespace corvane::board
