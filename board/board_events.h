// The texts the board sends its pages: the Server-Sent Events of the market
// stream ("market", "changes", "status") and a coin's history, each one line
// of JSON from the service's JSON writer, so valid UTF-8 whatever bytes they
// carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coin_history.h"
#include "market_state.h"
#include "text/json_writer.h"

namespace corvane::board {

// An event that lists coins, written a coin at a time so that a market of
// any size can be written in slices: "event: market" {"t", "reachable",
// "coins": {KEY: COIN, ...}} or "event: changes" {"t", "changed": {KEY: COIN,
// ...}, "removed": [KEY, ...]}.
class CoinsEvent {
 public:
  // The "market" event of the market at t.
  static CoinsEvent market(std::int64_t t, bool reachable);
  // The "changes" event of the poll at t.
  static CoinsEvent changes(std::int64_t t);

  // Makes room for bytes in all, so that the text is not copied as it grows.
  void reserve(std::size_t bytes) { text_->reserve(bytes); }

  // Adds KEY: COIN to "coins" or "changed".
  void add(std::string_view key, const BoardCoin& coin);
  // Adds key to "removed" ("changes" only), after every coin.
  void addRemoved(std::string_view key);
  // The whole event; the writer is spent.
  std::string finish();

 private:
  CoinsEvent(std::string_view name, bool changes);
  // Ends "changed" and opens "removed", once.
  void startRemoved();

  std::unique_ptr<std::string> text_;  // on the heap, where json_ points, whatever moves the event
  JsonWriter json_;
  bool changes_;
  bool inRemoved_ = false;
};

// "event: status": {"t", "reachable"}.
std::string statusEvent(std::int64_t t, bool reachable);

// The keep-alive comment.
inline constexpr std::string_view kPingEvent = ": ping\n\n";

// {"abrv": key, "points": [{"t", "price", "stock"}, ...]} and a newline.
std::string historyJson(std::string_view key, const std::vector<HistoryPoint>& points);

}  // namespace corvane::board
