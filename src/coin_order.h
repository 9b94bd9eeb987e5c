// The coins of the market in key order as short runs of pointers to their map
// entries, so that a listing reads its coins from addresses known in advance
// instead of walking the map from node to node.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "coin_store.h"

namespace corvane {

class CoinOrder {
 public:
  using Entry = CoinMap::value_type;

  // Replaces the order with that of every entry of coins.
  void build(const CoinMap& coins);

  // Adds an entry of the map, whose key is not held yet.
  void insert(const Entry& entry);

  // Takes out an entry of the map that is held.
  void erase(const Entry& entry);

  std::size_t size() const { return size_; }

  // Calls visit(entry) for every entry in key order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    constexpr std::size_t kAhead = 16;
    for (const std::vector<const Entry*>& run : runs_) {
      const std::size_t count = run.size();
      for (std::size_t i = 0; i < count; ++i) {
        // The memory of entries further on is asked for while this one is read.
        if (i + kAhead < count) prefetch(*run[i + kAhead]);
        visit(*run[i]);
      }
    }
  }

 private:
  // A run is split in two once it grows past this; creations and removals
  // move at most one run's pointers.
  static constexpr std::size_t kMaxRun = 512;

  // Asks for the cache lines that a listing reads of an entry.
  static void prefetch(const Entry& entry) {
    __builtin_prefetch(&entry.first);
    __builtin_prefetch(&entry.second.Abrv);
    __builtin_prefetch(&entry.second.Amount);
    __builtin_prefetch(&entry.second.Timestamp);
  }

  // The run that holds key, or where it belongs: the first whose last key is
  // not below it, else the last run. REQUIRES: at least one run.
  std::size_t runFor(std::string_view key) const;

  std::vector<std::vector<const Entry*>> runs_;  // none empty, each in key order, runs in key order
  std::size_t size_ = 0;
};

}  // namespace corvane
