// The market's "/list_coins" answer read a piece at a time without building
// a document: one JSON object whose members are objects with a string Abrv
// and integer Value, Amount and Timestamp; a member of another shape is left
// out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "market_state.h"

namespace corvane::board {

class ListingReader {
 public:
  using Clock = std::chrono::steady_clock;
  using CoinSink = std::function<void(std::string_view key, const ListedCoin& coin)>;

  enum class Outcome {
    kReading,    // bytes are left to read
    kListing,    // the whole body is one JSON object
    kNoListing,  // the body is no JSON object, or not only one
  };

  // Reads body, which must outlive the reader, and hands each member of the
  // listing's shape to sink in the body's order; with no sink it only checks
  // that body is one JSON object.
  ListingReader(std::string_view body, CoinSink sink);
  ~ListingReader();

  // Reads on until the time `until` has passed or the body has been read;
  // once the outcome is known, says it again.
  Outcome read(Clock::time_point until);

 private:
  class Parser;

  std::string_view body_;
  std::size_t offset_ = 0;
  Outcome outcome_ = Outcome::kReading;
  std::unique_ptr<Parser> parser_;
};

}  // namespace corvane::board
