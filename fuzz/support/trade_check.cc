// Checks of the trade arithmetic against the market before the trade.
#include "trade_check.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "text/decimal.h"
#include "market/failure_messages.h"
#include "fuzz_check.h"
#include "text/query.h"

namespace corvane_fuzz {
namespace {

constexpr std::int64_t kPriceStepPerShare = 10;

std::string answerBody(const corvane::Route& route, std::string_view rawQuery) {
  corvane::Response response;
  route.handler(response, corvane::Request{route.path, rawQuery});
  return response.wholeBody();
}

JsonValue readBody(std::string_view body) {
  std::optional<JsonValue> value = parseServiceJson(body.substr(0, body.size() - 1));
  FUZZ_CHECK(value.has_value());
  return std::move(*value);
}

std::int64_t numberOf(const JsonValue* value) {
  FUZZ_CHECK(value != nullptr && value->kind == JsonValue::Kind::kNumber);
  std::int64_t number = 0;
  const char* end = value->text.data() + value->text.size();
  FUZZ_CHECK(std::from_chars(value->text.data(), end, number).ptr == end);
  return number;
}

// Two's-complement arithmetic, as the store keeps its counts.
std::int64_t wrapped(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// True when text comes back in answers as exactly itself, so no other text
// can be shown the same: well-formed, and holding no U+FFFD of its own.
bool showsAsItself(std::string_view text) {
  return isValidUtf8(text) && text.find("\xEF\xBF\xBD") == std::string_view::npos;
}

bool isSeedUser(std::string_view rawQuery) {
  return corvane::queryParam(rawQuery, "username") == kSeedUsername &&
         corvane::queryParam(rawQuery, "password") == kSeedPassword;
}

// The seed user's holding of abbreviation, 0 when none.
std::int64_t holdingOf(const JsonValue& wallet, std::string_view abbreviation) {
  const JsonValue* held = wallet.member("Coins")->member(abbreviation);
  return held == nullptr ? 0 : numberOf(held);
}

void checkSeedWallet(std::int64_t moved, const std::string& heldAs, const MarketView& before,
                     const MarketView& after) {
  FUZZ_CHECK(numberOf(after.wallet.member("Money")) == wrapped(numberOf(before.wallet.member("Money")), -moved));
  if (!showsAsItself(heldAs)) return;
  FUZZ_CHECK(holdingOf(after.wallet, heldAs) == wrapped(holdingOf(before.wallet, heldAs), moved));
}

// A purchase by the seed user is refused for money exactly when its money
// does not cover the shares at the price before.
void checkAffordability(std::string_view rawQuery, std::string_view abrv, const JsonValue& answer,
                        const MarketView& before) {
  const JsonValue* coin = before.listing.member(abrv);
  const std::optional<std::int32_t> shares = corvane::parseStrictInt32(corvane::queryParam(rawQuery, "amt"));
  if (coin == nullptr || !shares || !isSeedUser(rawQuery)) return;
  const auto price = static_cast<__int128>(numberOf(coin->member("Value")));
  const auto money = static_cast<__int128>(numberOf(before.wallet.member("Money")));
  const bool covered = money >= price * *shares;
  const JsonValue* failure = answer.member("failure");
  if (failure != nullptr && failure->text == corvane::kNotEnoughMoney) FUZZ_CHECK(!covered);
  if (failure == nullptr) FUZZ_CHECK(covered);
}

}  // namespace

MarketView readMarketView(const Market& market) {
  const std::string credentials = std::string("username=") + kSeedUsername + "&password=" + kSeedPassword;
  const std::string listing = answerBody(market.route("/list_coins"), "");
  const std::string wallet = answerBody(market.route("/view_wallet"), credentials);
  return MarketView{listing + wallet, readBody(listing), readBody(wallet)};
}

void checkTrade(std::string_view path, std::string_view rawQuery, const corvane::Response& response,
                const MarketView& before, const MarketView& after) {
  const bool buying = path == "/buy";
  if (!buying && path != "/sell") return;
  const std::string abrv = corvane::queryParam(rawQuery, "abrv");
  if (!showsAsItself(abrv)) return;  // its listing entry could not be told apart
  const JsonValue answer = readBody(response.body);
  if (buying) checkAffordability(rawQuery, abrv, answer, before);
  if (answer.member("failure") != nullptr) return;
  const JsonValue* coin = before.listing.member(abrv);
  FUZZ_CHECK(coin != nullptr);  // only a listed coin can be traded
  const std::optional<std::int32_t> shares = corvane::parseStrictInt32(corvane::queryParam(rawQuery, "amt"));
  FUZZ_CHECK(shares && *shares >= 1);
  const std::int64_t moved = buying ? *shares : -*shares;
  FUZZ_CHECK(numberOf(answer.member("Amount")) == wrapped(numberOf(coin->member("Amount")), -moved));
  FUZZ_CHECK(numberOf(answer.member("Value")) ==
             wrapped(numberOf(coin->member("Value")), kPriceStepPerShare * moved));
  const JsonValue* listed = after.listing.member(abrv);  // the listing shows the record answered
  FUZZ_CHECK(listed != nullptr);
  FUZZ_CHECK(listed->member("Value")->text == answer.member("Value")->text);
  FUZZ_CHECK(listed->member("Amount")->text == answer.member("Amount")->text);
  if (!isSeedUser(rawQuery)) return;
  // Bought shares are held under the record's own Abrv, sold ones under the key asked for.
  checkSeedWallet(moved, buying ? answer.member("Abrv")->text : abrv, before, after);
}

}  // namespace corvane_fuzz
