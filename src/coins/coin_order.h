// The public view of every coin of the market, in key order, in short runs of
// plain records: what a listing copies under the lock, in a few block copies
// instead of a walk over the map. Each run also keeps the listing text last
// written from its views, which listings share for as long as the run is unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coins/coin.h"

namespace corvane {

// The public view of one coin: its key, Abrv, Value, Amount and Timestamp.
struct CoinView {
  // Texts of up to this many bytes are held in the view itself.
  static constexpr std::size_t kInlineText = 7;
  // The size byte of a text that is not held inline.
  static constexpr std::uint8_t kLongText = 0xFF;

  // The key's first kInlineText bytes from the most significant byte down,
  // then its size byte, so that views order by key as unsigned integers.
  std::uint64_t packedKey;
  std::int64_t Value;
  std::int64_t Amount;
  std::int64_t Timestamp;
  const CoinMap::value_type* entry;  // the map entry it shows, for texts too long to hold inline
  char abrv[kInlineText];
  std::uint8_t abrvSize;  // kLongText when the Abrv is longer than kInlineText

  std::uint8_t keySize() const { return static_cast<std::uint8_t>(packedKey & 0xFF); }
};

// The packed form of a key (see CoinView::packedKey).
std::uint64_t packCoinKey(std::string_view key);

// The listing members of one run, each preceded by a comma; immutable once
// written, so listings share it without copying.
using RunText = std::shared_ptr<const std::string>;

class CoinOrder {
 public:
  using Entry = CoinMap::value_type;

  struct Run {
    std::vector<CoinView> views;
    // Changes with every change of the views, and is never given to two runs
    // or to two states of one run: a text written from the views at one
    // version shows them for as long as the run keeps it.
    std::uint64_t version = 0;
    RunText text;
    std::uint64_t textVersion = 0;  // the version the text was written from; 0 when none

    bool textIsCurrent() const { return text != nullptr && textVersion == version; }
  };

  // An order that holds no views until it is built, so that a market that is
  // never listed holds none.
  static CoinOrder unbuilt() {
    CoinOrder order;
    order.built_ = false;
    return order;
  }
  bool isBuilt() const { return built_; }

  // Replaces the views with those of every entry of coins.
  void build(const CoinMap& coins);

  // Builds an unbuilt order in steps, so that the lock can be let go between
  // them: adds the views of the next entries of coins, at most count of them,
  // and tells whether the order is now built. Between steps the order follows
  // the creations, removals and trades of the entries it holds views of; the
  // later steps read the others as they are then.
  bool buildMore(const CoinMap& coins, std::size_t count);

  // Adds the view of an entry of the map, whose key is not held yet.
  void insert(const Entry& entry);

  // Takes out the view of an entry of the map.
  void erase(const Entry& entry);

  // Notes that the entry's Value or Amount changed; its view is brought up to
  // date by the next refresh. Cheap: trades call it.
  void markChanged(const Entry& entry);

  // Brings the views of every entry marked since the last refresh up to date.
  void refresh();

  // Keeps the text written from the run at that index, as it was at that
  // version, if the run is still at that version and keeps no current text.
  // The text the run kept before, or the one offered when it is not kept, is
  // handed back in text, for the caller to free after the lock.
  void offerText(std::size_t runIndex, std::uint64_t version, RunText& text);

  std::size_t size() const { return size_; }
  const std::vector<Run>& runs() const { return runs_; }
  // How many views hold a key or Abrv that is not inline.
  std::size_t longTexts() const { return longTexts_; }

 private:
  // A run is split in two once it grows past this; creations and removals
  // move at most one run.
  static constexpr std::size_t kMaxRun = 512;
  // Past this many marked entries, the next refresh brings every view up to date instead.
  static constexpr std::size_t kMaxMarked = 4096;

  static CoinView viewOf(const Entry& entry);
  // Whether the order holds, or is to hold already, the view of that entry.
  bool follows(const Entry& entry) const {
    return built_ || (buildStarted_ && entry.first <= buildFrontier_);
  }
  // Adds a view after every view held.
  void append(const Entry& entry);
  // The run that holds the entry's view, or where it belongs. REQUIRES: a run.
  std::size_t runFor(std::uint64_t packedKey, const Entry& entry) const;
  // Where the entry's view is, or belongs, in its run.
  std::vector<CoinView>::iterator positionIn(Run& run, std::uint64_t packedKey, const Entry& entry) const;
  void update(const Entry& entry);
  // Marks a change of the run's views.
  void touch(Run& run) { run.version = ++lastVersion_; }
  Run makeRun(std::vector<CoinView> views);
  static bool isLong(const CoinView& view) {
    return view.keySize() == CoinView::kLongText || view.abrvSize == CoinView::kLongText;
  }

  std::vector<Run> runs_;  // none empty, each in key order, runs in key order
  std::size_t size_ = 0;
  std::size_t longTexts_ = 0;
  std::vector<const Entry*> marked_;
  bool allMarked_ = false;
  std::uint64_t lastVersion_ = 0;  // the last version given to a run
  bool built_ = true;
  // While an order is being built: whether a step has run, and the key of the
  // last view a step added. Keys after it are left to the later steps.
  bool buildStarted_ = false;
  std::string buildFrontier_;
};

}  // namespace corvane
