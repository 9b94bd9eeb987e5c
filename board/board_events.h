// The texts the board sends its pages: the Server-Sent Events of the market
// stream ("market", "changes", "status") and a coin's history, each one line
// of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coin_history.h"
#include "market_state.h"

namespace corvane::board {

// "event: market": {"t", "reachable", "coins": {KEY: COIN, ...}} with every coin of state.
std::string marketEvent(std::int64_t t, bool reachable, const MarketState& state);

// "event: changes": {"t", "changed": {KEY: COIN, ...}, "removed": [KEY, ...]}.
std::string changesEvent(std::int64_t t, const MarketState& state, const ListingChanges& changes);

// "event: status": {"t", "reachable"}.
std::string statusEvent(std::int64_t t, bool reachable);

// The keep-alive comment.
inline constexpr std::string_view kPingEvent = ": ping\n\n";

// {"abrv": key, "points": [{"t", "price", "stock"}, ...]} and a newline.
std::string historyJson(std::string_view key, const std::vector<HistoryPoint>& points);

}  // namespace corvane::board
