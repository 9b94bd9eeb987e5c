// The coin listing: a copy of the public view of every coin, taken under the
// database lock, and its JSON form, written from the copy after the lock is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coins/coin_order.h"
#include "coins/coin_store.h"

namespace corvane {

class CoinListing {
 public:
  // Replaces the copy with the views of the order: a block copy per run, and
  // a copy of each key or Abrv too long to be held in a view. Allocates only
  // when its buffers have to grow, so a listing reused for a market of the
  // same size copies without allocating.
  void copyFrom(const CoinOrder& order);

  // The same for the entries of a map, in key order.
  void copyFrom(const CoinMap& coins);

  // Makes room for a market of that many coins; called before taking the lock.
  void reserveFor(std::size_t coins);

  // Appends the listing document (without its newline): one member per coin,
  // named by its key in key order, holding Abrv, Value, Amount and Timestamp.
  void appendJson(std::string& out) const;

  // Bytes the copy holds.
  std::size_t capacityBytes() const;

  // Frees the buffers.
  void release();

 private:
  std::unique_ptr<CoinView[]> views_;  // a plain buffer: the copy is block copies, with no checks per coin
  std::size_t viewCount_ = 0;
  std::size_t viewCapacity_ = 0;
  // The keys and Abrvs not held in their views, in view order, key before Abrv.
  std::string longTexts_;
  std::vector<std::size_t> longTextSizes_;
};

}  // namespace corvane
