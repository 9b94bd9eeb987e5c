// Each listed coin's price and stock at every change the board saw, from its
// first sight on, in a fixed budget of points: when a coin is full, or the
// whole history is, the older half of that coin's points, or of the coin
// with the most, is thinned out.
#include "coin_history.h"

#include <algorithm>
#include <functional>
#include <random>

namespace corvane::board {

CoinHistory::CoinHistory(HistoryBudget budget)
    : budget_(budget), coins_(0, KeyHash{std::random_device{}()}) {}

void CoinHistory::record(std::string_view key, std::int64_t t, std::int64_t price, std::int64_t stock) {
  Coin& coin = findOrAdd(key);
  std::vector<HistoryPoint>& points = coin.points;
  if (!points.empty() && points.back().price == price && points.back().stock == stock) return;
  points.push_back({t, price, stock});
  ++size_;
  relink(coin, points.size() - 1);
  if (points.size() > budget_.pointsPerCoin) thin(coin);
  keepTotalBudget();
}

void CoinHistory::drop(std::string_view key) {
  const auto found = coins_.find(std::string(key));
  if (found == coins_.end()) return;
  Coin& coin = found->second;
  unlink(coin, coin.points.size());
  size_ -= coin.points.size();
  coins_.erase(found);
}

const std::vector<HistoryPoint>& CoinHistory::points(std::string_view key) const {
  static const std::vector<HistoryPoint> kNone;
  const auto found = coins_.find(std::string(key));
  return found == coins_.end() ? kNone : found->second.points;
}

std::size_t CoinHistory::KeyHash::operator()(std::string_view key) const {
  // The finaliser of a 64-bit mixer: every bit of the seed reaches every bit
  // of the bucket index.
  std::uint64_t h = std::hash<std::string_view>{}(key) ^ seed;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9u;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebu;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

// A new coin holds no points and sits in no list until its first one. A
// market's key (3 to 6 bytes) fits in the string itself: the copy allocates
// nothing.
CoinHistory::Coin& CoinHistory::findOrAdd(std::string_view key) {
  return coins_.try_emplace(std::string(key)).first->second;
}

// Drops every second point of the older half, keeping the first sight and
// the latest point: about a quarter of the points, at a cost of all of them.
void CoinHistory::thin(Coin& coin) {
  std::vector<HistoryPoint>& points = coin.points;
  const std::size_t before = points.size();
  budgetWork_ += before;
  const std::size_t older = std::min(std::max<std::size_t>(points.size() / 2, 2), points.size() - 1);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i < older && i % 2 == 1) continue;
    points[kept++] = points[i];
  }
  size_ -= points.size() - kept;
  points.resize(kept);
  relink(coin, before);
}

// Thins the coin with the most points until the history fits again. After a
// record the history is over by one point at most (or every coin holds two),
// so one thinning of at least one point restores it.
void CoinHistory::keepTotalBudget() {
  while (size_ > budget_.pointsInAll) {
    Coin* fullest = fullestCoin();
    if (fullest == nullptr || fullest->points.size() <= 2) return;
    thin(*fullest);
  }
}

// mostPoints_ only rises by one a record, so passing over the counts that
// have emptied since costs at most one step a record.
CoinHistory::Coin* CoinHistory::fullestCoin() {
  while (mostPoints_ > 0 && byCount_[mostPoints_] == nullptr) {
    --mostPoints_;
    ++budgetWork_;
  }
  return mostPoints_ == 0 ? nullptr : byCount_[mostPoints_];
}

// Moves coin from the coins holding `from` points to the first place among
// those holding as many as it does now.
void CoinHistory::relink(Coin& coin, std::size_t from) {
  const std::size_t count = coin.points.size();
  if (count >= byCount_.size()) byCount_.resize(count + 1, nullptr);
  unlink(coin, from);
  coin.previous = nullptr;
  coin.next = byCount_[count];
  if (coin.next != nullptr) coin.next->previous = &coin;
  byCount_[count] = &coin;
  mostPoints_ = std::max(mostPoints_, count);
}

// Takes coin out of the coins holding count points (none for a new coin).
void CoinHistory::unlink(Coin& coin, std::size_t count) {
  if (count == 0) return;
  if (coin.previous != nullptr) {
    coin.previous->next = coin.next;
  } else {
    byCount_[count] = coin.next;
  }
  if (coin.next != nullptr) coin.next->previous = coin.previous;
}

}  // namespace corvane::board
