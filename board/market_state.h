// The market as the board last saw it: each listed coin with the price and
// time of the board's first sight of it, and what changed from one listing
// to the next.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
};

// The listing's members by member name (ascending byte order).
using Listing = std::map<std::string, ListedCoin, std::less<>>;

// Reads the market's "/list_coins" answer: one object whose members are
// objects with a string Abrv and integer Value, Amount and Timestamp.
// nullopt when body is no JSON object; a member of another shape is left out.
std::optional<Listing> parseListing(std::string_view body);

// What one listing changed: member names that appeared or changed in any
// field, and those that left, each in ascending order.
struct ListingChanges {
  std::vector<std::string> changed;
  std::vector<std::string> removed;

  bool empty() const { return changed.empty() && removed.empty(); }
};

class MarketState {
 public:
  // Takes listing as the current market seen at nowMs and says what changed.
  // A coin seen for the first time (or again after it left) starts at its
  // Value and nowMs.
  ListingChanges apply(Listing listing, std::int64_t nowMs);

  const std::map<std::string, BoardCoin, std::less<>>& coins() const { return coins_; }

 private:
  std::map<std::string, BoardCoin, std::less<>> coins_;
};

}  // namespace corvane::board
