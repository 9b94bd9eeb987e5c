// The page's requests for a player: the form read by the market's parameter
// rule, the market target, and user records without their password digest.
#include "player_request.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "text/json_writer.h"
#include "text/percent_encoding.h"
#include "text/query.h"

namespace corvane::board {
namespace {

namespace json = boost::json;

constexpr PlayerRelay kRelays[] = {
    {"/api/wallet", "/view_wallet", {"username", "password"}},
    {"/api/register", "/register_user", {"username", "password"}},
    {"/api/buy", "/buy", {"abrv", "username", "password", "amt"}},
    {"/api/sell", "/sell", {"abrv", "username", "password", "amt"}},
};

std::size_t fieldCount(const PlayerRelay& relay) {
  std::size_t count = 0;
  while (count < relay.fields.size() && !relay.fields[count].empty()) ++count;
  return count;
}

// A user record as the market writes it: a string Name, an integer Money,
// and Coins an object of integers.
bool isUserRecord(const json::object& answer) {
  const json::value* name = answer.if_contains("Name");
  const json::value* money = answer.if_contains("Money");
  const json::value* coins = answer.if_contains("Coins");
  if (!name || !name->is_string() || !money || !money->is_int64() || !coins || !coins->is_object()) return false;
  for (const auto& holding : coins->get_object()) {
    if (!holding.value().is_int64()) return false;
  }
  return true;
}

}  // namespace

const PlayerRelay* findPlayerRelay(std::string_view boardPath) {
  for (const PlayerRelay& relay : kRelays) {
    if (relay.boardPath == boardPath) return &relay;
  }
  return nullptr;
}

std::string marketTarget(const PlayerRelay& relay, std::string_view formBody) {
  const std::size_t count = fieldCount(relay);
  std::array<std::string, 4> values;
  readQueryParams(formBody, relay.fields.data(), values.data(), count);
  std::string target(relay.marketPath);
  for (std::size_t i = 0; i < count; ++i) {
    target += i == 0 ? '?' : '&';
    target += relay.fields[i];
    target += '=';
    appendQueryComponent(target, values[i]);
  }
  return target;
}

std::string answerForPage(std::string_view marketBody) {
  boost::system::error_code ec;
  const json::value answer = json::parse(marketBody, ec);
  if (ec || !answer.is_object() || !answer.get_object().contains("PasswordHash") || !isUserRecord(answer.get_object())) {
    return std::string(marketBody);
  }
  const json::object& user = answer.get_object();
  std::string text;
  JsonWriter out(text);
  out.beginObject();
  out.key("Name");
  out.string(user.at("Name").get_string());
  out.key("Money");
  out.integer(user.at("Money").get_int64());
  out.key("Coins");
  out.beginObject();
  for (const auto& [abrv, shares] : user.at("Coins").get_object()) {
    out.key(abrv);
    out.integer(shares.get_int64());
  }
  out.endObject();
  out.endObject();
  out.finish();
  return text;
}

}  // namespace corvane::board
