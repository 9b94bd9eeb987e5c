// The coin listing: a copy of the public view of every coin, taken under the
// database lock, and its JSON form, written from the copy after the lock is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "coin_order.h"
#include "coin_store.h"

namespace corvane {

class CoinListing {
 public:
  // Replaces the copy with the key, Abrv, Value, Amount and Timestamp of every
  // coin, in key order. Allocates only when the buffers have to grow, so a
  // listing reused for a market of the same size copies without allocating.
  void copyFrom(const CoinMap& coins);
  void copyFrom(const CoinOrder& order);

  // Empties the copy, keeping its buffers.
  void clear();

  // Makes room for a market of that many coins, so that copying it allocates
  // nothing; called before taking the lock.
  void reserveFor(std::size_t coins);

  // Appends one coin, which comes after every coin already held in key order.
  void append(const std::string& key, const std::string& abrv, std::int64_t value, std::int64_t amount,
              std::int64_t timestamp);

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

  // Makes room for count entries and textBytes bytes of texts, keeping what is held.
  void reserve(std::size_t count, std::size_t textBytes);
  // Appends text to texts_, which has room for it and kTextSlack bytes more.
  void appendText(const std::string& text);

  // Plain buffers rather than containers: the copy runs under the lock, so it
  // writes each coin with a few stores and no checks beyond one for room.
  std::unique_ptr<Entry[]> entries_;
  std::size_t entryCount_ = 0;
  std::size_t entryCapacity_ = 0;
  std::unique_ptr<char[]> texts_;
  std::size_t textSize_ = 0;
  std::size_t textCapacity_ = 0;
};

}  // namespace corvane
