// The market as the board last saw it: each listed coin with the price and
// time of the board's first sight of it, and what changed from one listing
// to the next.
#include "market_state.h"

#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace corvane::board {
namespace {

namespace json = boost::json;

// Only a number the parser stored as a signed 64-bit integer counts: 5 passes, while 5.0, "5" and
// 9223372036854775808 fail, and out then keeps its old value.
bool readInteger(const json::object& coin, std::string_view name, std::int64_t& out) {
  const json::value* member = coin.if_contains(name);
  if (member == nullptr || !member->is_int64()) return false;
  out = member->get_int64();
  return true;
}

std::optional<ListedCoin> readCoin(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::object& coin = value.get_object();
  const json::value* abrv = coin.if_contains("Abrv");
  if (abrv == nullptr || !abrv->is_string()) return std::nullopt;
  ListedCoin listed;
  listed.Abrv = std::string(abrv->get_string());
  if (!readInteger(coin, "Value", listed.Value) || !readInteger(coin, "Amount", listed.Amount) ||
      !readInteger(coin, "Timestamp", listed.Timestamp)) {
    return std::nullopt;
  }
  return listed;
}

}  // namespace

std::optional<Listing> parseListing(std::string_view body) {
  boost::system::error_code ec;
  const json::value parsed = json::parse(body, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  Listing listing;
  for (const json::key_value_pair& member : parsed.get_object()) {
    // One malformed member costs only itself, but apply() then sees its key as absent and reports
    // a coin it knew under that key as removed.
    auto coin = readCoin(member.value());
    if (coin) listing.insert_or_assign(std::string(member.key()), std::move(*coin));
  }
  return listing;
}

// Moves each coin still listed from coins_ into next, so that what stays behind in coins_ is what
// left the market. With A and B known and a listing of B and C, C is changed, B too if a field
// differs, and A is removed.
ListingChanges MarketState::apply(Listing listing, std::int64_t nowMs) {
  ListingChanges changes;
  std::map<std::string, BoardCoin, std::less<>> next;
  for (auto& [key, listed] : listing) {
    auto old = coins_.find(key);
    if (old == coins_.end()) {
      changes.changed.push_back(key);
      const std::int64_t startValue = listed.Value;
      next.emplace(key, BoardCoin{std::move(listed), startValue, nowMs});
      continue;
    }
    // Compared before the moves below, which empty the old entry and overwrite its listed part;
    // StartValue and StartTime travel along unchanged.
    if (!(old->second.listed == listed)) changes.changed.push_back(key);
    BoardCoin coin = std::move(old->second);
    coin.listed = std::move(listed);
    next.emplace(key, std::move(coin));
    coins_.erase(old);
  }
  // Both loops walk maps sorted by key, which gives the ascending order of the two lists.
  for (const auto& [key, coin] : coins_) changes.removed.push_back(key);
  coins_ = std::move(next);
  return changes;
}

}  // namespace corvane::board
