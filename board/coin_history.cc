// Each listed coin's price and stock at every change the board saw, from its
// first sight on, in a fixed budget of points: when a coin or the whole
// history is full, the older half of a coin's points is thinned out first.
#include "coin_history.h"

#include <algorithm>

namespace corvane::board {

void CoinHistory::record(std::string_view key, std::int64_t t, std::int64_t price, std::int64_t stock) {
  auto found = coins_.find(key);
  if (found == coins_.end()) found = coins_.emplace(std::string(key), std::vector<HistoryPoint>()).first;
  std::vector<HistoryPoint>& points = found->second;
  if (!points.empty() && points.back().price == price && points.back().stock == stock) return;
  points.push_back({t, price, stock});
  ++size_;
  if (points.size() > budget_.pointsPerCoin) size_ -= thin(points);
  if (size_ > budget_.pointsInAll) keepTotalBudget();
}

void CoinHistory::drop(std::string_view key) {
  const auto found = coins_.find(key);
  if (found == coins_.end()) return;
  size_ -= found->second.size();
  coins_.erase(found);
}

const std::vector<HistoryPoint>& CoinHistory::points(std::string_view key) const {
  static const std::vector<HistoryPoint> kNone;
  const auto found = coins_.find(key);
  return found == coins_.end() ? kNone : found->second;
}

// Drops every second point of the older half, keeping the first sight and
// the latest point; returns how many points went.
std::size_t CoinHistory::thin(std::vector<HistoryPoint>& points) {
  const std::size_t older = std::min(std::max<std::size_t>(points.size() / 2, 2), points.size() - 1);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i < older && i % 2 == 1) continue;
    points[kept++] = points[i];
  }
  const std::size_t dropped = points.size() - kept;
  points.resize(kept);
  return dropped;
}

// Thins every coin holding at least its fair share, pass after pass, until
// the history fits again; a pass that frees nothing (one point a coin) ends it.
void CoinHistory::keepTotalBudget() {
  while (size_ > budget_.pointsInAll) {
    const std::size_t fairShare = std::max<std::size_t>(budget_.pointsInAll / coins_.size(), 1);
    std::size_t freed = 0;
    for (auto& [key, points] : coins_) {
      if (points.size() >= fairShare) freed += thin(points);
    }
    size_ -= freed;
    if (freed == 0) return;
  }
}

}  // namespace corvane::board
