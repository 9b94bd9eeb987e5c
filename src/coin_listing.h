// The coin listing: a copy of the public view of every coin, taken under the
// database lock, and its JSON form, written from the copy after the lock is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coin_store.h"

namespace corvane {

class CoinListing {
 public:
  // Replaces the copy with the key, Abrv, Value, Amount and Timestamp of every
  // coin, in key order. Allocates only when the buffers have to grow, so a
  // listing reused for a market of the same size copies without allocating.
  void copyFrom(const CoinMap& coins);

  // Appends the listing document (without its newline): one member per coin,
  // named by its key in key order, holding Abrv, Value, Amount and Timestamp.
  void appendJson(std::string& out) const;

  // Bytes the copy holds.
  std::size_t capacityBytes() const;

  // Frees the buffers.
  void release();

 private:
  // One coin; its key and Abrv are the next keySize and abrvSize bytes of texts_.
  struct Entry {
    std::int64_t Value;
    std::int64_t Amount;
    std::int64_t Timestamp;
    std::size_t keySize;
    std::size_t abrvSize;
  };

  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace corvane
