// The coin listing: the public view of every coin, kept in key order beside
// the market's coins, and the listing document written from a copy of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coins/coin.h"
#include "system/mutex.h"
#include "system/thread_annotations.h"

namespace corvane {

// The public view of one coin: a plain value copied out of its record under
// the lock, so that its member can be written after the lock is released.
struct CoinInfo {
  std::string Abrv;
  std::int64_t Value = 0;
  std::int64_t Amount = 0;
  std::int64_t Timestamp = 0;
};

// Listing members, each preceded by a comma. Immutable once written, so that
// listings and the answers sending them share it.
using ListingText = std::shared_ptr<const std::string>;

// The listing document: "{", the members of every coin in key order, "}" and
// a newline, held as the texts the members are kept in.
struct ListingDocument {
  std::vector<ListingText> texts;  // none for an empty market

  // Bytes of the whole document.
  std::size_t size() const;

  // Appends the whole document to out.
  void appendTo(std::string& out) const;

  // Calls piece(owner, bytes) for each part of the document in order, where
  // bytes lie in *owner, or in static storage when owner is null;
  // owner lives until piece returns.
  template <typename Piece>
  void forEachPiece(Piece&& piece) const {
    const ListingText none;
    if (texts.empty()) return piece(none, std::string_view("{}\n"));
    piece(none, std::string_view("{"));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The brace stands for the first member's comma.
      piece(texts[i], std::string_view(*texts[i]).substr(i == 0 ? 1 : 0));
    }
    piece(none, std::string_view("}\n"));
  }
};

// Told of each step of a listing as it passes it, outside the lock; what it
// does there (a change of the market, a failure) a listing must bear there.
class ListingSteps {
 public:
  enum class Step {
    kCopied,   // the coins copied, the lock released
    kWritten,  // the texts of the changed runs written
    kKept,     // the texts written kept for the next listings; the document is next
  };

  // May take the listing's lock, change the market and release it, or throw.
  virtual void reached(Step step) = 0;

 protected:
  ~ListingSteps() = default;
};

// Keeps every coin of the market in key order, as a pointer to its entry in
// the market's map (an entry never moves while it is in the map), and answers
// listings from them. The coins are added, removed and noted as traded only
// under the lock that guards the map, which the listing is given; a listing
// takes that lock itself and copies each coin's CoinInfo from its entry under it.
class CoinListing {
 public:
  using Entry = CoinMap::value_type;

  // Every coin of coins, which lock guards; steps, when given, is told of
  // each listing's steps. REQUIRES: every entry listed stays in its map until
  // it is removed here, and each change of its Abrv, Value, Amount or
  // Timestamp is told by traded in the same hold of the lock; lock and steps
  // outlive the listing.
  CoinListing(const CoinMap& coins, Mutex& lock, ListingSteps* steps = nullptr);
  CoinListing(const CoinListing&) = delete;
  CoinListing& operator=(const CoinListing&) = delete;

  // The lock that guards the coins and the listing.
  Mutex& lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // Adds a coin just put into the market; one that cannot be added (out of
  // memory) throws and leaves the listing as it was. REQUIRES: the key not
  // listed yet.
  void added(const Entry& entry) REQUIRES(lock_);

  // Takes out the coin of that key, before its entry leaves the map.
  void removed(std::string_view key) REQUIRES(lock_);

  // Notes that the public fields of a listed coin changed, so that the next
  // listing writes its member again.
  void traded(const Entry& entry) REQUIRES(lock_);

  // The listing document of the market as it is at one moment: copies the
  // coins of the changed runs under the lock, writes their members after
  // releasing it, and keeps the texts written for the next listings (a
  // second, short hold). Texts of runs unchanged since are shared, not
  // written again. A listing that fails (out of memory) throws and leaves
  // the listing as it was, or with texts kept that are current. After a
  // listing that copied many coins, listings take turns, so that a crowd
  // arriving together writes the texts once and shares them.
  ListingDocument list() EXCLUDES(lock_);

  // How many coins are listed.
  std::size_t size() const REQUIRES(lock_) { return size_; }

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

  // What one listing copied under the lock.
  class Copy;

  // Adds the coin to the full run r by splitting it in two halves.
  void splitAdding(std::size_t r, const Entry& entry) REQUIRES(lock_);
  // The run that holds the key, or where it belongs. REQUIRES: a run.
  std::size_t runFor(std::string_view key) const REQUIRES(lock_);
  // Marks a change of the run's coins.
  void touch(Run& run) REQUIRES(lock_) { run.version = ++lastVersion_; }

  // Shares the current text of each run and copies the CoinInfo of the
  // coins of the others.
  void copyViews(Copy& copy) const REQUIRES(lock_);
  // Writes the texts of the runs whose coins were copied; tells whether there was any.
  static bool writeTexts(Copy& copy);
  // Gives each run whose coins were copied, if unchanged since, the text
  // written from them; all or nothing. The texts replaced go to the copy,
  // to be freed after the lock.
  void keepTexts(Copy& copy) REQUIRES(lock_);
  // Tells steps_, when given, that a listing passed the step.
  void reach(ListingSteps::Step step) const;

  Mutex& lock_;
  ListingSteps* const steps_;
  std::vector<Run> runs_ GUARDED_BY(lock_);  // none empty, each in key order, the runs in key order
  std::size_t size_ GUARDED_BY(lock_) = 0;
  std::uint64_t lastVersion_ GUARDED_BY(lock_) = 0;  // the last version given to a run
  // Coins copied by the last listing; every coin before the first.
  std::atomic<std::size_t> lastCopied_;
  Mutex inTurn_;  // held by a listing that goes alone, before lock_
};

}  // namespace corvane
