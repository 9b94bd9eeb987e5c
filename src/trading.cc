// Trading and the wallet: buy, sell and view_wallet.
#include <cstdint>
#include <optional>

#include "database.h"
#include "decimal.h"
#include "query.h"
#include "request_conventions.h"

namespace corvane {

// The parameters shared by buy and sell, read and tested before the lock.
struct TradeRequest {
  std::string abrv;
  Credentials credentials;
  // The count is parsed as a 32-bit value and widened here, so the price step of a trade fits in
  // 64 bits: 10 * 2147483647 is 21474836470.
  std::int64_t shares = 0;
};

// The two records a trade acts on.
struct TradeParties {
  // Points at the element inside the coins map, so it is used only while the Guard of the calling
  // trade is held.
  Coin* coin = nullptr;
  User* user = nullptr;
};

namespace {

// How far one traded share moves a coin's Value: buying 3 raises it by 30, selling 3 lowers it by
// 30.
constexpr std::int64_t kPriceStepPerShare = 10;

// Stored quantities wrap in two's complement; unsigned arithmetic makes that defined.
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t wrappingSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The exact money test of a purchase: the product is never allowed to wrap.
bool canAfford(std::int64_t money, std::int64_t shares, std::int64_t price) {
  // Casting shares first makes the whole product 128 bits wide. With 100 in money, 3 shares at 40
  // need 120 and the test fails; at 30 they need 90 and it passes.
  return static_cast<__int128>(money) >= static_cast<__int128>(shares) * price;
}

// Runs the parameter tests of a trade in order.
Result<TradeRequest> readTradeRequest(std::string_view rawQuery) {
  TradeRequest trade;
  Result<std::string> abrv = readAbbreviation(rawQuery);
  // The order of the tests decides which failure a request with several faults gets: abbreviation,
  // then credentials, then amount.
  if (!abrv) return Failure{abrv.failure()};
  trade.abrv = std::move(*abrv);
  Result<Credentials> credentials = readCredentials(rawQuery);
  if (!credentials) return Failure{credentials.failure()};
  trade.credentials = std::move(*credentials);
  const std::string amount = queryParam(rawQuery, "amt");
  if (amount.empty()) return Failure{kAmountMissing};
  const std::optional<std::int32_t> shares = parseStrictInt32(amount);
  // Zero and negative counts pass here. The trade itself answers them with kAmountNotPositive,
  // after the coin and the user have been found.
  if (!shares) return Failure{kAmountNotInt};
  trade.shares = *shares;
  return trade;
}

}  // namespace

// The coin is looked up before the credentials are checked, so an unknown coin is reported
// whatever the password. The caller must hold its Guard from before this call until it has
// finished with both pointers.
Result<TradeParties> Database::findTradeParties(const TradeRequest& trade) {
  const auto found = coins.find(trade.abrv);
  if (found == coins.end()) return Failure{kNoSuchCoin};
  const Result<User*> user = authenticate(trade.credentials);
  if (!user) return Failure{user.failure()};
  return TradeParties{&found->second, *user};
}

void Database::buyCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<TradeRequest> trade = readTradeRequest(request.rawQuery);
  if (!trade) return answerFailure(response, trade);

  // Held until the function returns, so the answer shows the coin as this trade left it.
  Guard guard(*this);
  const Result<TradeParties> parties = findTradeParties(*trade);
  if (!parties) return answerFailure(response, parties);
  Coin& coin = *parties->coin;
  User* user = parties->user;
  if (coin.Amount < 1) return answerFailure(response, kNoSharesLeft);
  if (trade->shares < 1) return answerFailure(response, kAmountNotPositive);
  // Tested against the price before this trade moves it: at a Value of 100, 3 shares are tested
  // against 300, and afterwards the Value is 130.
  if (!canAfford(user->Money, trade->shares, coin.Value)) return answerFailure(response, kNotEnoughMoney);
  coin.Amount = wrappingSub(coin.Amount, trade->shares);
  coin.Value = wrappingAdd(coin.Value, kPriceStepPerShare * trade->shares);
  std::int64_t& held = user->Coins[coin.Abrv];  // credited under the record's own Abrv
  held = wrappingAdd(held, trade->shares);
  user->Money = wrappingSub(user->Money, trade->shares);
  answerCoin(response, coin, SignatureView::kWithheld);
}

void Database::sellCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<TradeRequest> trade = readTradeRequest(request.rawQuery);
  if (!trade) return answerFailure(response, trade);

  Guard guard(*this);
  const Result<TradeParties> parties = findTradeParties(*trade);
  if (!parties) return answerFailure(response, parties);
  User* user = parties->user;
  if (trade->shares < 1) return answerFailure(response, kAmountNotPositive);
  // Debited under the requested abbreviation, which is the coin's key.
  const auto holding = user->Coins.find(trade->abrv);
  // Covers a coin the user has no entry for as well as a holding that is too small. No record has
  // been changed yet, so a failed sale leaves everything as it was.
  if (holding == user->Coins.end() || holding->second < trade->shares) {
    return answerFailure(response, kNotEnoughCoins);
  }
  Coin& coin = *parties->coin;
  coin.Amount = wrappingAdd(coin.Amount, trade->shares);
  coin.Value = wrappingSub(coin.Value, kPriceStepPerShare * trade->shares);
  // Selling the whole holding leaves the entry in the user's Coins with a count of 0.
  holding->second = wrappingSub(holding->second, trade->shares);
  user->Money = wrappingAdd(user->Money, trade->shares);
  answerCoin(response, coin, SignatureView::kWithheld);
}

void Database::viewWallet(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<Credentials> credentials = readCredentials(request.rawQuery);
  if (!credentials) return answerFailure(response, credentials);

  // Taken after the parameters are read and kept while the record is written out, so a trade,
  // which takes the same Guard, can't change the wallet halfway through.
  Guard guard(*this);
  const Result<User*> user = authenticate(*credentials);
  if (!user) return answerFailure(response, user);
  JsonWriter json(response.body);
  writeUserJson(json, **user);
  json.finish();
}

}  // namespace corvane
