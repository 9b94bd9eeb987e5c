// The coins of the market in key order, in runs of pointers.
#include "coin_order.h"

#include <algorithm>
#include <iterator>

namespace corvane {
namespace {

// Keeps borrowed pointers to map entries in sorted runs, so an entry must outlive its place here.
// Insert and erase search twice: runFor picks a run by its last key, then lower_bound with
// keyBefore finds the position inside it.
bool keyBefore(const CoinOrder::Entry* entry, std::string_view key) { return entry->first < key; }

}  // namespace

void CoinOrder::build(const CoinMap& coins) {
  runs_.clear();
  size_ = coins.size();
  for (const Entry& entry : coins) {
    // Runs start with up to 256 pointers, leaving room for inserts before a split.
    if (runs_.empty() || runs_.back().size() >= kMaxRun / 2) runs_.emplace_back().reserve(kMaxRun + 1);
    runs_.back().push_back(&entry);
  }
}

std::size_t CoinOrder::runFor(std::string_view key) const {
  const auto found = std::partition_point(runs_.begin(), runs_.end(), [key](const std::vector<const Entry*>& run) {
    return run.back()->first < key;
  });
  // A key above every last key belongs at the end of the last run.
  return found == runs_.end() ? runs_.size() - 1 : static_cast<std::size_t>(found - runs_.begin());
}

void CoinOrder::insert(const Entry& entry) {
  ++size_;
  if (runs_.empty()) {
    runs_.emplace_back().push_back(&entry);
    return;
  }
  const std::size_t r = runFor(entry.first);
  std::vector<const Entry*>& run = runs_[r];
  run.insert(std::lower_bound(run.begin(), run.end(), std::string_view(entry.first), keyBefore), &entry);
  if (run.size() <= kMaxRun) return;
  // Split the full run into two halves.
  std::vector<const Entry*> upper(run.begin() + static_cast<std::ptrdiff_t>(run.size() / 2), run.end());
  // From 513 pointers, 256 stay and 257 move. Shrink first: inserting into runs_ can invalidate
  // run.
  run.resize(run.size() / 2);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r + 1), std::move(upper));
}

void CoinOrder::erase(const Entry& entry) {
  if (runs_.empty()) return;
  const std::size_t r = runFor(entry.first);
  std::vector<const Entry*>& run = runs_[r];
  const auto found = std::lower_bound(run.begin(), run.end(), std::string_view(entry.first), keyBefore);
  // Comparing addresses spares a different entry with an equal key.
  if (found == run.end() || *found != &entry) return;
  run.erase(found);
  --size_;
  // An empty run would break runFor, which calls back().
  if (run.empty()) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
}

}  // namespace corvane
