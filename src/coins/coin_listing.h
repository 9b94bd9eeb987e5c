// The coin listing: the public view of every coin, kept in key order beside
// the market's coins, and the listing document written from a copy of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coins/coin.h"
#include "system/thread_annotations.h"

namespace corvane {

// Listing members, each preceded by a comma. Immutable once written, so that
// listings and the answers sending them share it.
using ListingText = std::shared_ptr<const std::string>;

// The listing document: "{", the members of every coin in key order, "}" and
// a newline, held as the texts the members are kept in.
struct ListingDocument {
  std::vector<ListingText> texts;  // none for an empty market

  explicit ListingDocument(std::vector<ListingText> texts) : texts(std::move(texts)) {}
  ListingDocument(ListingDocument&&) = default;
  ListingDocument& operator=(ListingDocument&&) = default;
  // Lets go of the texts and keeps the buffer for this thread's next listing.
  ~ListingDocument();

  // Bytes of the whole document.
  std::size_t size() const;

  // Appends the whole document to out.
  void appendTo(std::string& out) const;

  // Calls piece(owner, bytes) for each part of the document in order, where
  // bytes lie in *owner, or in static storage when owner is null.
  template <typename Piece>
  void forEachPiece(Piece&& piece) const {
    static const ListingText kStatic;
    if (texts.empty()) return piece(kStatic, std::string_view("{}\n"));
    piece(kStatic, std::string_view("{"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The brace stands for the first member's comma.
      piece(texts[i], std::string_view(*texts[i]).substr(i == 0 ? 1 : 0));
    }
    piece(kStatic, std::string_view("}\n"));
  }
};

// Keeps every coin of the market in key order, as a pointer to its entry in
// the market's map (an entry never moves while it is in the map), and answers
// listings from them. The coins are added, removed and noted as traded only
// under the lock that guards the map, which each of these calls names; a
// listing takes that lock itself and reads each coin's CoinInfo (Abrv, Value,
// Amount, Timestamp) from its entry under it.
class CoinListing {
 public:
  using Entry = CoinMap::value_type;

  // Every coin of coins. REQUIRES: every entry listed stays in its map until
  // it is removed here, and each change of its Abrv, Value, Amount or
  // Timestamp is told by traded in the same hold of the lock.
  explicit CoinListing(const CoinMap& coins);
  CoinListing(const CoinListing&) = delete;
  CoinListing& operator=(const CoinListing&) = delete;

  // Adds a coin just put into the market.
  // REQUIRES: coinsLock, which guards the coins, held; the key not listed yet.
  template <typename Lock>
  void added(const Entry& entry, [[maybe_unused]] const Lock& coinsLock) REQUIRES(coinsLock) {
    insert(entry);
  }

  // Takes out the coin of that key, before its entry leaves the map.
  // REQUIRES: coinsLock held.
  template <typename Lock>
  void removed(std::string_view key, [[maybe_unused]] const Lock& coinsLock) REQUIRES(coinsLock) {
    erase(key);
  }

  // Notes that the public fields of a listed coin changed, so that the next
  // listing writes its member again. REQUIRES: coinsLock held.
  template <typename Lock>
  void traded(const Entry& entry, [[maybe_unused]] const Lock& coinsLock) REQUIRES(coinsLock) {
    markTraded(entry.first);
  }

  // The listing document of the market as it is at one moment: copies the
  // coins of the changed runs under coinsLock, writes their members after
  // releasing it, and keeps the texts written for the next listings (a
  // second, short hold). Texts of runs unchanged since are shared, not
  // written again.
  // REQUIRES: coinsLock, which guards the coins and every change above, not held.
  template <typename Lock>
  ListingDocument list(Lock& coinsLock) EXCLUDES(coinsLock) {
    Copy& copy = threadCopy();
    // After a listing that copied many coins (at start, or after many
    // changes), listings go one at a time, so that those that come together
    // share the texts of the first rather than each writing all of them.
    std::unique_lock<std::mutex> writing(writing_, std::defer_lock);
    if (lastCopied_.load(std::memory_order_relaxed) > kOneAtATimeCoins) writing.lock();
    {
      const std::lock_guard<Lock> held(coinsLock);
      copyViews(copy);
    }
    lastCopied_.store(copiedCoins(copy), std::memory_order_relaxed);
    if (writeTexts(copy)) {
      const std::lock_guard<Lock> held(coinsLock);
      keepTexts(copy);
    }
    return finish(copy);
  }

  // How many coins are listed. REQUIRES: coinsLock held.
  std::size_t size() const { return size_; }

 private:
  // A stretch of the coins in key order, with the text last written from it.
  struct Run {
    std::vector<const Entry*> coins;
    // Changes with every change of the coins, and is never given to two runs
    // or to two states of one run.
    std::uint64_t version = 0;
    ListingText text;
    std::uint64_t textVersion = 0;  // the version the text shows

    bool textIsCurrent() const { return text != nullptr && textVersion == version; }
  };

  // What one listing copied under the lock, kept by each thread for its next listing.
  class Copy;

  void insert(const Entry& entry);
  void erase(std::string_view key);
  void markTraded(std::string_view key);
  // The run that holds the key, or where it belongs. REQUIRES: a run.
  std::size_t runFor(std::string_view key) const;
  // Marks a change of the run's coins.
  void touch(Run& run) { run.version = ++lastVersion_; }

  // This thread's copy, with the buffer of its last document for the texts.
  static Copy& threadCopy();
  // Shares the current text of each run and copies the CoinInfo of the
  // coins of the others. REQUIRES: coinsLock held.
  void copyViews(Copy& copy) const;
  // How many coins the copy holds, whose members are to be written.
  static std::size_t copiedCoins(const Copy& copy);
  // Writes the texts of the runs whose coins were copied; tells whether there was any.
  static bool writeTexts(Copy& copy);
  // Gives each run whose coins were copied, if unchanged since, the text
  // written from them; the texts replaced are freed by finish. REQUIRES: coinsLock held.
  void keepTexts(Copy& copy);
  // The document of the copy's texts; lets go of what the copy no longer needs.
  static ListingDocument finish(Copy& copy);

  std::vector<Run> runs_;  // none empty, each in key order, the runs in key order
  std::size_t size_ = 0;
  std::uint64_t lastVersion_ = 0;  // the last version given to a run

  // Past this many coins copied by the last listing, the next go one at a time.
  static constexpr std::size_t kOneAtATimeCoins = 16384;
  // Coins copied by the last listing; every coin before the first.
  std::atomic<std::size_t> lastCopied_;
  std::mutex writing_;  // held by a listing that goes alone, before the coins' lock
};

}  // namespace corvane
