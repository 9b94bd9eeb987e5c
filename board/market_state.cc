// The market as the board last saw it: each listed coin with the price and
// time of the board's first sight of it, brought up to date in place by each
// listing, and what changed from one listing to the next.
#include "market_state.h"

#include <algorithm>

namespace corvane::board {
namespace {

// Coins looked at between two looks at the clock.
constexpr std::size_t kCoinsPerClockLook = 256;

bool byName(const MarketEntry* a, const MarketEntry* b) { return a->first < b->first; }

}  // namespace

void MarketState::begin(std::int64_t nowMs, std::size_t mostCoins) {
  ++listing_;
  now_ = nowMs;
  cursor_ = coins_.begin();
  ascending_ = true;
  anyTaken_ = false;
  sweeping_ = false;
  changes_ = {};
  // Room for every coin to change: growing a list of a million would copy it
  // at once, and room never written takes no memory.
  changes_.changed.reserve(std::max(coins_.size(), mostCoins));
}

void MarketState::take(std::string_view key, const ListedCoin& listed) {
  if (ascending_ && anyTaken_ && key <= lastKey_) ascending_ = false;
  if (ascending_) lastKey_.assign(key);
  anyTaken_ = true;
  const auto [entry, isNew] = ascending_ ? entryInOrder(key, listed) : entryAnywhere(key, listed);
  BoardCoin& coin = entry->second;
  if (isNew) {
    changes_.changed.push_back(&*entry);
  } else if (!(coin.listed == listed)) {
    coin.listed = listed;
    changes_.changed.push_back(&*entry);
  }
  coin.seenIn = listing_;
}

// The names so far ascend: the coin is at the cursor or goes just before it.
std::pair<MarketCoins::iterator, bool> MarketState::entryInOrder(std::string_view key, const ListedCoin& listed) {
  while (cursor_ != coins_.end() && cursor_->first < key) ++cursor_;
  if (cursor_ != coins_.end() && cursor_->first == key) return {cursor_++, false};
  return {coins_.emplace_hint(cursor_, std::string(key), BoardCoin{listed, listed.Value, now_, 0}), true};
}

std::pair<MarketCoins::iterator, bool> MarketState::entryAnywhere(std::string_view key, const ListedCoin& listed) {
  const auto found = coins_.find(key);
  if (found != coins_.end()) return {found, false};
  return {coins_.emplace(std::string(key), BoardCoin{listed, listed.Value, now_, 0}).first, true};
}

bool MarketState::sweep(Clock::time_point until) {
  if (!sweeping_) {
    sweepAt_ = coins_.begin();
    sweeping_ = true;
  }
  for (std::size_t looked = 1; sweepAt_ != coins_.end(); ++looked) {
    if (looked % kCoinsPerClockLook == 0 && Clock::now() >= until) return false;
    if (sweepAt_->second.seenIn == listing_) {
      ++sweepAt_;
      continue;
    }
    auto gone = coins_.extract(sweepAt_++);
    changes_.removed.push_back(std::move(gone.key()));
  }
  return true;
}

// Names out of order (or listed twice) are put in order once, at the end.
ListingChanges MarketState::finish() {
  if (!ascending_) {
    std::sort(changes_.changed.begin(), changes_.changed.end(), byName);
    changes_.changed.erase(std::unique(changes_.changed.begin(), changes_.changed.end()), changes_.changed.end());
  }
  return std::move(changes_);
}

ListingChanges MarketState::apply(const Listing& listing, std::int64_t nowMs) {
  begin(nowMs);
  for (const auto& [key, listed] : listing) take(key, listed);
  while (!sweep(Clock::time_point::max())) {
  }
  return finish();
}

}  // namespace corvane::board
