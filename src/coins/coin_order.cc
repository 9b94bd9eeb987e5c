// The public views of the market's coins, in key order, in runs.
#include "coins/coin_order.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace corvane {
namespace {

// Orders two views of keys held in the map: by their packed keys, and by the
// whole keys when both are longer than the packed form holds and their
// packed forms tie.
bool viewBefore(const CoinView& view, std::uint64_t packedKey, const CoinMap::value_type& entry) {
  if (view.packedKey != packedKey) return view.packedKey < packedKey;
  // Equal packed keys carry the same low byte, so both keys are long or both short. Two short keys
  // that tie are the same key, and neither comes before the other.
  return view.keySize() == CoinView::kLongText && view.entry->first < entry.first;
}

}  // namespace

std::uint64_t packCoinKey(std::string_view key) {
  std::uint64_t packed = 0;
  const std::size_t held = std::min(key.size(), CoinView::kInlineText);
  // The first key byte goes into the highest bits, so comparing integers compares keys byte by
  // byte; the unsigned cast keeps bytes above 127 from sign-extending. "AB" packs to
  // 0x4142000000000002. The low byte holds the length, which puts a key before the same key
  // followed by NUL bytes, and it stays free only while kInlineText is at most 7.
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
    // The text itself is not copied: abrv stays zeroed, and the size mark says that it has to be
    // read through entry.
    view.abrvSize = CoinView::kLongText;
  }
  return view;
}

CoinOrder::Run CoinOrder::makeRun(std::vector<CoinView> views) {
  Run run;
  run.views = std::move(views);
  touch(run);
  return run;
}

void CoinOrder::build(const CoinMap& coins) {
  built_ = true;
  runs_.clear();
  marked_.clear();
  allMarked_ = false;
  size_ = coins.size();
  longTexts_ = 0;
  for (const Entry& entry : coins) {
    // Runs are filled to half of kMaxRun so that later insertions have room before a split. The
    // capacity of one more than kMaxRun fits the view that insert adds before it checks the size.
    // Appending keeps the order only because the map is walked in key order.
    if (runs_.empty() || runs_.back().views.size() >= kMaxRun / 2) {
      runs_.push_back(makeRun({}));
      runs_.back().views.reserve(kMaxRun + 1);
    }
    runs_.back().views.push_back(viewOf(entry));
    if (isLong(runs_.back().views.back())) ++longTexts_;
  }
}

// Binary search for the first run whose last view is not before the key. With runs ending in "D"
// and "H", "F" gives the second, and so does "Z", which lies past them all and belongs at the end.
// There must be a run, or the size less one would wrap around.
std::size_t CoinOrder::runFor(std::uint64_t packedKey, const Entry& entry) const {
  const auto found = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& run) {
    return viewBefore(run.views.back(), packedKey, entry);
  });
  return found == runs_.end() ? runs_.size() - 1 : static_cast<std::size_t>(found - runs_.begin());
}

std::vector<CoinView>::iterator CoinOrder::positionIn(Run& run, std::uint64_t packedKey, const Entry& entry) const {
  return std::partition_point(run.views.begin(), run.views.end(),
                              [&](const CoinView& view) { return viewBefore(view, packedKey, entry); });
}

void CoinOrder::insert(const Entry& entry) {
  // Until build has run there is nothing to keep in step; build takes in the whole map.
  if (!built_) return;
  ++size_;
  const CoinView view = viewOf(entry);
  if (isLong(view)) ++longTexts_;
  if (runs_.empty()) {
    runs_.push_back(makeRun({view}));
    return;
  }
  const std::size_t r = runFor(view.packedKey, entry);
  Run& run = runs_[r];
  run.views.insert(positionIn(run, view.packedKey, entry), view);
  touch(run);
  if (run.views.size() <= kMaxRun) return;
  const auto middle = run.views.begin() + static_cast<std::ptrdiff_t>(run.views.size() / 2);
  Run upper = makeRun(std::vector<CoinView>(middle, run.views.end()));
  run.views.erase(middle, run.views.end());
  // This comes last because inserting into runs_ can move the runs, after which the reference run
  // is no longer valid. The upper half goes right behind the lower one to keep the key order.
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
  // The entry's address is compared, not just its place, so an entry that was never listed changes
  // nothing. The key is read from the entry, which must therefore still be alive.
  if (found == run.views.end() || found->entry != &entry) return;
  if (isLong(*found)) --longTexts_;
  run.views.erase(found);
  touch(run);
  --size_;
  // An empty run can't stay, since runFor reads the last view of the runs it probes.
  if (run.views.empty()) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
}

void CoinOrder::markChanged(const Entry& entry) {
  // Only an immediate repeat is filtered out; an entry marked again after another one is listed
  // twice, and its second update finds nothing to change.
  if (!built_ || allMarked_ || (!marked_.empty() && marked_.back() == &entry)) return;
  if (marked_.size() >= kMaxMarked) {
    // Past kMaxMarked the single entries are dropped, and the next refresh compares every view
    // instead.
    allMarked_ = true;
    marked_.clear();
    return;
  }
  marked_.push_back(&entry);
}

namespace {

// Brings a view's Value and Amount up to those of its entry; tells whether they changed.
bool bringUpToDate(CoinView& view) {
  const Coin& coin = view.entry->second;
  // Only these two fields are compared and copied; a view's timestamp and abrv stay as viewOf set
  // them.
  if (view.Value == coin.Value && view.Amount == coin.Amount) return false;
  view.Value = coin.Value;
  view.Amount = coin.Amount;
  return true;
}

}  // namespace

void CoinOrder::update(const Entry& entry) {
  if (runs_.empty()) return;
  const std::uint64_t packedKey = packCoinKey(entry.first);
  Run& run = runs_[runFor(packedKey, entry)];
  const auto found = positionIn(run, packedKey, entry);
  if (found == run.views.end() || found->entry != &entry) return;
  if (bringUpToDate(*found)) touch(run);
}

void CoinOrder::refresh() {
  if (allMarked_) {
    for (Run& run : runs_) {
      bool changed = false;
      for (CoinView& view : run.views) changed |= bringUpToDate(view);
      // A run whose numbers all match is not touched, so a text already written for it stays
      // usable.
      if (changed) touch(run);
    }
    allMarked_ = false;
  } else {
    for (const Entry* entry : marked_) update(*entry);
  }
  marked_.clear();
}

void CoinOrder::offerText(std::size_t runIndex, std::uint64_t version, RunText& text) {
  if (runIndex >= runs_.size()) return;
  Run& run = runs_[runIndex];
  // The index may point to another run by now, as insertions and removals shift them; the version
  // tells whether this is still the state the text was written from. On a match the swap hands the
  // old text back to the caller, and otherwise the caller keeps its own.
  if (run.version != version || run.textIsCurrent()) return;
  run.text.swap(text);
  run.textVersion = version;
}

}  // namespace corvane
