// The market as the board last saw it: each listed coin with the price and
// time of the board's first sight of it, brought up to date in place by each
// listing, and what changed from one listing to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::board {

// One member of the market's listing, as the market gave it.
struct ListedCoin {
  std::string Abrv;
  std::int64_t Value = 0;
  std::int64_t Amount = 0;
  std::int64_t Timestamp = 0;

  bool operator==(const ListedCoin& other) const { return Abrv == other.Abrv && Value == other.Value && Amount == other.Amount && Timestamp == other.Timestamp; }
};

// A listed coin and the board's first sight of it since the board started.
struct BoardCoin {
  ListedCoin listed;
  std::int64_t StartValue = 0;  // Value at first sight
  std::int64_t StartTime = 0;   // the board's Unix time in ms at first sight
  std::uint64_t seenIn = 0;     // the number of the last listing that held it
};

// The listed coins by member name (ascending byte order).
using MarketCoins = std::map<std::string, BoardCoin, std::less<>>;
using MarketEntry = MarketCoins::value_type;

// A whole listing's members in the market's order.
using Listing = std::vector<std::pair<std::string, ListedCoin>>;

// What one listing changed: the coins that appeared or changed in any field
// (entries of the state, valid until it takes the next listing) and the
// names of those that left, each in ascending order.
struct ListingChanges {
  std::vector<const MarketEntry*> changed;
  std::vector<std::string> removed;

  bool empty() const { return changed.empty() && removed.empty(); }
};

// Takes each listing in place, in time linear in the listing's and the
// market's size when the listing comes in ascending order of names (as the
// market lists them), and in n log n otherwise. Not thread-safe.
class MarketState {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts taking a listing seen at nowMs, of at most mostCoins members
  // (room is made for them): take() each of its members, then sweep() until
  // it says it is done, then finish().
  void begin(std::int64_t nowMs, std::size_t mostCoins = 0);

  // Takes one member of the listing. A coin seen for the first time (or again
  // after it left) starts at its Value and nowMs. A name listed twice keeps
  // its last member.
  void take(std::string_view key, const ListedCoin& listed);

  // Removes the coins the listing did not hold, until the time `until` has
  // passed; true once every coin has been looked at.
  bool sweep(Clock::time_point until);

  // What the listing changed.
  ListingChanges finish();

  // Takes a whole listing at once and says what changed.
  ListingChanges apply(const Listing& listing, std::int64_t nowMs);

  const MarketCoins& coins() const { return coins_; }

 private:
  std::pair<MarketCoins::iterator, bool> entryInOrder(std::string_view key, const ListedCoin& listed);
  std::pair<MarketCoins::iterator, bool> entryAnywhere(std::string_view key, const ListedCoin& listed);

  MarketCoins coins_;
  std::uint64_t listing_ = 0;  // the number of the listing being taken
  std::int64_t now_ = 0;
  MarketCoins::iterator cursor_;  // the first coin after the names taken so far, while they ascend
  bool ascending_ = true;
  bool anyTaken_ = false;
  std::string lastKey_;
  bool sweeping_ = false;
  MarketCoins::iterator sweepAt_;
  ListingChanges changes_;
};

}  // namespace corvane::board
