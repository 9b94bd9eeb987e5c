// The texts the board sends its pages: the Server-Sent Events of the market
// stream ("market", "changes", "status") and a coin's history, each one line
// of JSON.
#include "board_events.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace corvane::board {
namespace {

namespace json = boost::json;

// Turns the board's market state and price history into finished strings. Each builder fills a
// JSON object; the three stream builders pass theirs to event, which adds the event name and
// framing, while historyJson serializes its own without that framing. Market and changes events
// take their coins from the same coinObject, so a page can treat a coin alike in both. Nothing is
// kept between calls, and the caller supplies the time t.
json::object coinObject(const BoardCoin& coin) {
  json::object object;
  object.reserve(6);
  object.emplace("Abrv", coin.listed.Abrv);
  object.emplace("Value", coin.listed.Value);
  object.emplace("Amount", coin.listed.Amount);
  object.emplace("Timestamp", coin.listed.Timestamp);
  object.emplace("StartValue", coin.StartValue);
  object.emplace("StartTime", coin.StartTime);
  return object;
}

// Serialized JSON has no raw newline (strings escape it), so the data is one line.
std::string event(std::string_view name, const json::object& data) {
  // The blank line ends the event for the browser. The name goes in unescaped, so it must not
  // contain a line break.
  std::string text = "event: ";
  text += name;
  text += "\ndata: ";
  text += json::serialize(data);
  text += "\n\n";
  return text;
}

}  // namespace

std::string marketEvent(std::int64_t t, bool reachable, const MarketState& state) {
  json::object coins;
  coins.reserve(state.coins().size());
  for (const auto& [key, coin] : state.coins()) coins.emplace(key, coinObject(coin));
  json::object data;
  data.emplace("t", t);
  data.emplace("reachable", reachable);
  data.emplace("coins", std::move(coins));
  return event("market", data);
}

// ListingChanges supplies just the keys; the coin data comes from state, so state must already
// include these changes.
std::string changesEvent(std::int64_t t, const MarketState& state, const ListingChanges& changes) {
  json::object changed;
  changed.reserve(changes.changed.size());
  for (const std::string& key : changes.changed) {
    const auto coin = state.coins().find(key);
    // A key that state no longer holds is left out instead of being sent without data.
    if (coin != state.coins().end()) changed.emplace(key, coinObject(coin->second));
  }
  json::array removed;
  for (const std::string& key : changes.removed) removed.emplace_back(key);
  json::object data;
  data.emplace("t", t);
  data.emplace("changed", std::move(changed));
  data.emplace("removed", std::move(removed));
  return event("changes", data);
}

std::string statusEvent(std::int64_t t, bool reachable) {
  json::object data;
  data.emplace("t", t);
  data.emplace("reachable", reachable);
  return event("status", data);
}

// A coin without points still gives a complete answer, with an empty "points" array.
std::string historyJson(std::string_view key, const std::vector<HistoryPoint>& points) {
  json::array list;
  list.reserve(points.size());
  for (const HistoryPoint& point : points) list.emplace_back(json::object{{"t", point.t}, {"price", point.price}, {"stock", point.stock}});
  json::object answer;
  answer.emplace("abrv", key);
  answer.emplace("points", std::move(list));
  std::string text = json::serialize(answer);
  text.push_back('\n');
  return text;
}

}  // namespace corvane::board
