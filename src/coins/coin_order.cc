// The public views of the market's coins, in key order, in runs.
#include "coins/coin_order.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace corvane {
namespace {

// Orders two views of keys held in the map: by their packed keys, and by the
// whole keys when both are longer than the packed form holds and their
// packed forms tie.
bool viewBefore(const CoinView& view, std::uint64_t packedKey, const CoinMap::value_type& entry) {
  if (view.packedKey != packedKey) return view.packedKey < packedKey;
  return view.keySize() == CoinView::kLongText && view.entry->first < entry.first;
}

}  // namespace

std::uint64_t packCoinKey(std::string_view key) {
  std::uint64_t packed = 0;
  const std::size_t held = std::min(key.size(), CoinView::kInlineText);
  for (std::size_t i = 0; i < held; ++i) packed |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return packed | (key.size() <= CoinView::kInlineText ? key.size() : CoinView::kLongText);
}

CoinView CoinOrder::viewOf(const Entry& entry) {
  const Coin& coin = entry.second;
  CoinView view{packCoinKey(entry.first), coin.Value, coin.Amount, coin.Timestamp, &entry, {}, 0};
  if (coin.Abrv.size() <= CoinView::kInlineText) {
    std::memcpy(view.abrv, coin.Abrv.data(), coin.Abrv.size());
    view.abrvSize = static_cast<std::uint8_t>(coin.Abrv.size());
  } else {
    view.abrvSize = CoinView::kLongText;
  }
  return view;
}

void CoinOrder::build(const CoinMap& coins) {
  runs_.clear();
  marked_.clear();
  allMarked_ = false;
  size_ = coins.size();
  longTexts_ = 0;
  for (const Entry& entry : coins) {
    if (runs_.empty() || runs_.back().size() >= kMaxRun / 2) runs_.emplace_back().reserve(kMaxRun + 1);
    runs_.back().push_back(viewOf(entry));
    if (isLong(runs_.back().back())) ++longTexts_;
  }
}

std::size_t CoinOrder::runFor(std::uint64_t packedKey, const Entry& entry) const {
  const auto found = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& run) {
    return viewBefore(run.back(), packedKey, entry);
  });
  return found == runs_.end() ? runs_.size() - 1 : static_cast<std::size_t>(found - runs_.begin());
}

CoinOrder::Run::iterator CoinOrder::positionIn(Run& run, std::uint64_t packedKey, const Entry& entry) const {
  return std::partition_point(run.begin(), run.end(),
                              [&](const CoinView& view) { return viewBefore(view, packedKey, entry); });
}

void CoinOrder::insert(const Entry& entry) {
  ++size_;
  const CoinView view = viewOf(entry);
  if (isLong(view)) ++longTexts_;
  if (runs_.empty()) {
    runs_.emplace_back().push_back(view);
    return;
  }
  const std::size_t r = runFor(view.packedKey, entry);
  Run& run = runs_[r];
  run.insert(positionIn(run, view.packedKey, entry), view);
  if (run.size() <= kMaxRun) return;
  Run upper(run.begin() + static_cast<std::ptrdiff_t>(run.size() / 2), run.end());
  run.resize(run.size() / 2);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void CoinOrder::erase(const Entry& entry) {
  // A removed entry must not be looked at by a later refresh.
  marked_.erase(std::remove(marked_.begin(), marked_.end(), &entry), marked_.end());
  if (runs_.empty()) return;
  const std::uint64_t packedKey = packCoinKey(entry.first);
  const std::size_t r = runFor(packedKey, entry);
  Run& run = runs_[r];
  const auto found = positionIn(run, packedKey, entry);
  if (found == run.end() || found->entry != &entry) return;
  if (isLong(*found)) --longTexts_;
  run.erase(found);
  --size_;
  if (run.empty()) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
}

void CoinOrder::markChanged(const Entry& entry) {
  if (allMarked_ || (!marked_.empty() && marked_.back() == &entry)) return;
  if (marked_.size() >= kMaxMarked) {
    allMarked_ = true;
    marked_.clear();
    return;
  }
  marked_.push_back(&entry);
}

void CoinOrder::update(const Entry& entry) {
  if (runs_.empty()) return;
  const std::uint64_t packedKey = packCoinKey(entry.first);
  Run& run = runs_[runFor(packedKey, entry)];
  const auto found = positionIn(run, packedKey, entry);
  if (found == run.end() || found->entry != &entry) return;
  found->Value = entry.second.Value;
  found->Amount = entry.second.Amount;
}

void CoinOrder::refresh() {
  if (allMarked_) {
    for (Run& run : runs_) {
      for (CoinView& view : run) {
        view.Value = view.entry->second.Value;
        view.Amount = view.entry->second.Amount;
      }
    }
    allMarked_ = false;
  } else {
    for (const Entry* entry : marked_) update(*entry);
  }
  marked_.clear();
}

}  // namespace corvane
