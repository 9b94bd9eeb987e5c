// Trading and the wallet: buy, sell and view_wallet.
#include <cstdint>
#include <optional>

#include "database.h"
#include "decimal.h"
#include "query.h"

namespace corvane {
namespace {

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
  return static_cast<__int128>(money) >= static_cast<__int128>(shares) * price;
}

// The parameters shared by buy and sell, read and tested before the lock.
struct TradeRequest {
  std::string abrv;
  Credentials credentials;
  std::int64_t shares = 0;
};

// Runs the parameter tests of a trade in order; returns the first failure or nullptr.
const char* readTradeRequest(std::string_view rawQuery, TradeRequest& trade) {
  trade.abrv = queryParam(rawQuery, "abrv");
  if (!isValidAbbreviation(trade.abrv)) return kAbbreviationMessage;
  if (const char* failure = readCredentials(rawQuery, trade.credentials)) return failure;
  const std::string amount = queryParam(rawQuery, "amt");
  if (amount.empty()) return "No amount is provided!";
  const std::optional<std::int32_t> shares = parseStrictInt32(amount);
  if (!shares) return "Not a valid amount (not an int)!";
  trade.shares = *shares;
  return nullptr;
}

// The two records a trade acts on.
struct TradeParties {
  Coin* coin = nullptr;
  User* user = nullptr;
};

// Finds the coin, then authenticates the user; returns the failure message of
// the first check that fails, or nullptr. Called with the lock held.
const char* findTradeParties(CoinMap& coins, UserMap& users, const TradeRequest& trade, TradeParties& parties) {
  const auto found = coins.find(trade.abrv);
  if (found == coins.end()) return "This coin does not exist!";
  const char* failure = nullptr;
  parties.user = authenticate(users, trade.credentials, &failure);
  if (parties.user == nullptr) return failure;
  parties.coin = &found->second;
  return nullptr;
}

}  // namespace

void Database::buyCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  TradeRequest trade;
  if (const char* failure = readTradeRequest(request.rawQuery, trade)) return answerFailure(response, failure);

  Guard guard(*this);
  TradeParties parties;
  if (const char* failure = findTradeParties(coins, users, trade, parties)) return answerFailure(response, failure);
  Coin& coin = *parties.coin;
  User* user = parties.user;
  if (coin.Amount < 1) return answerFailure(response, "There is no more shares left in this coin, sorry!");
  if (trade.shares < 1) return answerFailure(response, "That is not a valid amount!");
  if (!canAfford(user->Money, trade.shares, coin.Value)) {
    return answerFailure(response, "You dont have enough money to buy that coin!");
  }
  coin.Amount = wrappingSub(coin.Amount, trade.shares);
  coin.Value = wrappingAdd(coin.Value, kPriceStepPerShare * trade.shares);
  std::int64_t& held = user->Coins[coin.Abrv];  // credited under the record's own Abrv
  held = wrappingAdd(held, trade.shares);
  user->Money = wrappingSub(user->Money, trade.shares);
  answerCoin(response, coin, SignatureView::kWithheld);
}

void Database::sellCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  TradeRequest trade;
  if (const char* failure = readTradeRequest(request.rawQuery, trade)) return answerFailure(response, failure);

  Guard guard(*this);
  TradeParties parties;
  if (const char* failure = findTradeParties(coins, users, trade, parties)) return answerFailure(response, failure);
  User* user = parties.user;
  if (trade.shares < 1) return answerFailure(response, "That is not a valid amount!");
  // Debited under the requested abbreviation, which is the coin's key.
  const auto holding = user->Coins.find(trade.abrv);
  if (holding == user->Coins.end() || holding->second < trade.shares) {
    return answerFailure(response, "You dont have enough coins to meet that sell amount!");
  }
  Coin& coin = *parties.coin;
  coin.Amount = wrappingAdd(coin.Amount, trade.shares);
  coin.Value = wrappingSub(coin.Value, kPriceStepPerShare * trade.shares);
  holding->second = wrappingSub(holding->second, trade.shares);
  user->Money = wrappingAdd(user->Money, trade.shares);
  answerCoin(response, coin, SignatureView::kWithheld);
}

void Database::viewWallet(Response& response, const Request& request) {
  beginJsonAnswer(response);
  Credentials credentials;
  if (const char* failure = readCredentials(request.rawQuery, credentials)) return answerFailure(response, failure);

  Guard guard(*this);
  const char* failure = nullptr;
  const User* user = authenticate(users, credentials, &failure);
  if (user == nullptr) return answerFailure(response, failure);
  JsonWriter json(response.body);
  writeUserJson(json, *user);
  json.finish();
}

}  // namespace corvane
