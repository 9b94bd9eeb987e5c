// Trading and the wallet: buy, sell and view_wallet.
#include <cstdint>
#include <optional>

#include "coins/coin.h"
#include "market/database.h"
#include "text/decimal.h"
#include "text/query.h"
#include "market/request_conventions.h"

namespace corvane {

// The parameters shared by buy and sell, read and tested before the lock.
struct TradeRequest {
  // Holds 3 to 6 bytes once readTradeRequest has succeeded.
  std::string abrv;
  Credentials credentials;
  // Parsed as 32 bits and held in 64; may still be zero or negative here, as the sign is tested
  // only under the lock.
  std::int64_t shares = 0;
};

// The two records a trade acts on.
struct TradeParties {
  // All three pointers are set together by findTradeParties and lead into the database's own
  // records, so use them only while the lock that covered the lookup is held.
  CoinMap::value_type* entry = nullptr;  // the coin's map entry
  Coin* coin = nullptr;
  User* user = nullptr;
};

namespace {

// Value moves by this much for each share: up on a buy, down on a sell. Shares come from a 32-bit
// number, so the product, at most about 21.5 billion in size, fits in 64 bits without wrapping.
constexpr std::int64_t kPriceStepPerShare = 10;

// Stored quantities wrap in two's complement; unsigned arithmetic makes that defined.
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// For example, the smallest 64-bit value less 1 gives the largest.
std::int64_t wrappingSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The exact money test of a purchase: the product is never allowed to wrap.
bool canAfford(std::int64_t money, std::int64_t shares, std::int64_t price) {
  // With money 100, 3 shares at 40 need 120 and are refused; 2 need 80 and pass. Widening one
  // factor before multiplying makes the whole product 128 bits wide.
  return static_cast<__int128>(money) >= static_cast<__int128>(shares) * price;
}

// Runs the parameter tests of a trade in order.
Result<TradeRequest> readTradeRequest(std::string_view rawQuery) {
  auto [abrv, username, password, amount] = queryParams<4>(rawQuery, {"abrv", "username", "password", "amt"});
  if (!isValidAbbreviation(abrv)) return Failure{kAbbreviationRule};
  Result<Credentials> credentials = checkCredentials(std::move(username), password);
  if (!credentials) return credentials.asFailure();
  TradeRequest trade;
  trade.abrv = std::move(abrv);
  trade.credentials = std::move(*credentials);
  // Tested last, so a request with a bad abbreviation and no amount is answered with the
  // abbreviation failure.
  if (amount.empty()) return Failure{kAmountMissing};
  const std::optional<std::int32_t> shares = parseStrictInt32(amount);
  if (!shares) return Failure{kAmountNotInt};
  trade.shares = *shares;
  return trade;
}

}  // namespace

// Call with the lock held. The coin is looked up before the user is authenticated, so an unknown
// coin is the failure reported even when the credentials are wrong too.
Result<TradeParties> Database::findTradeParties(const TradeRequest& trade) {
  const auto found = coins.find(trade.abrv);
  if (found == coins.end()) return Failure{kNoSuchCoin};
  const Result<User*> user = authenticate(trade.credentials);
  if (!user) return user.asFailure();
  return TradeParties{&*found, &found->second, *user};
}

// Every test comes before the first change, so a refused purchase leaves coin, user and listing as
// they were.
Result<Coin> Database::buyUnderLock(const TradeRequest& trade) {
  const MutexLock hold(lock());
  const Result<TradeParties> parties = findTradeParties(trade);
  if (!parties) return parties.asFailure();
  Coin& coin = *parties->coin;
  User& user = *parties->user;
  if (coin.Amount < 1) return Failure{kNoSharesLeft};
  if (trade.shares < 1) return Failure{kAmountNotPositive};
  // Tested against the price before this trade raises it.
  if (!canAfford(user.Money, trade.shares, coin.Value)) return Failure{kNotEnoughMoney};
  coin.Amount = wrappingSub(coin.Amount, trade.shares);
  coin.Value = wrappingAdd(coin.Value, kPriceStepPerShare * trade.shares);
  std::int64_t& held = user.Coins[coin.Abrv];  // credited under the record's own Abrv
  held = wrappingAdd(held, trade.shares);
  user.Money = wrappingSub(user.Money, trade.shares);
  // Told once the coin's new Amount and Value are in place, and before the lock is released.
  listing_.traded(*parties->entry);
  // The copy lets the caller write the answer after the lock is gone, when another trade may
  // already be changing the coin.
  return copyForAnswer(coin);
}

Result<Coin> Database::sellUnderLock(const TradeRequest& trade) {
  const MutexLock hold(lock());
  const Result<TradeParties> parties = findTradeParties(trade);
  if (!parties) return parties.asFailure();
  User& user = *parties->user;
  // Must precede the holding test: a negative amount would pass that comparison and turn the debit
  // below into a credit.
  if (trade.shares < 1) return Failure{kAmountNotPositive};
  // Debited under the requested abbreviation, which is the coin's key.
  const auto holding = user.Coins.find(trade.abrv);
  // A coin never held and a holding too small give the same failure. With 5 held, selling 6 is
  // refused and selling 5 passes.
  if (holding == user.Coins.end() || holding->second < trade.shares) return Failure{kNotEnoughCoins};
  Coin& coin = *parties->coin;
  coin.Amount = wrappingAdd(coin.Amount, trade.shares);
  coin.Value = wrappingSub(coin.Value, kPriceStepPerShare * trade.shares);
  // Selling the whole holding leaves its entry in place with 0 shares.
  holding->second = wrappingSub(holding->second, trade.shares);
  user.Money = wrappingAdd(user.Money, trade.shares);
  listing_.traded(*parties->entry);
  return copyForAnswer(coin);
}

// Parsing and writing the answer happen outside the lock, which buyUnderLock takes and releases
// itself; the mutex is not re-entrant, so don't call this while holding it.
void Database::buyCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<TradeRequest> trade = readTradeRequest(request.rawQuery);
  if (!trade) return answerFailure(response, trade);
  const Result<Coin> coin = buyUnderLock(*trade);
  if (!coin) return answerFailure(response, coin);
  answerCoin(response, *coin, SignatureView::kWithheld);
}

void Database::sellCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<TradeRequest> trade = readTradeRequest(request.rawQuery);
  if (!trade) return answerFailure(response, trade);
  const Result<Coin> coin = sellUnderLock(*trade);
  if (!coin) return answerFailure(response, coin);
  answerCoin(response, *coin, SignatureView::kWithheld);
}

// Fills only Money and Coins, and leaves wallet untouched when authentication fails; viewWallet
// adds the name and digest.
Result<void> Database::copyWallet(const Credentials& credentials, WalletCopy& wallet) {
  const MutexLock hold(lock());
  const Result<User*> user = authenticate(credentials);
  if (!user) return user.asFailure();
  wallet.Money = (*user)->Money;
  // Sized up front, so the list need not regrow while the lock is held.
  wallet.Coins.reserve((*user)->Coins.size());
  for (const auto& [abbreviation, shares] : (*user)->Coins) wallet.Coins.emplace_back(abbreviation, shares);
  return {};
}

void Database::viewWallet(Response& response, const Request& request) {
  beginJsonAnswer(response);
  // Not const, because its strings are moved into the wallet below; that must wait until
  // copyWallet has read them.
  Result<Credentials> credentials = readCredentials(request.rawQuery);
  if (!credentials) return answerFailure(response, credentials);
  WalletCopy wallet;
  const Result<void> authenticated = copyWallet(*credentials, wallet);
  if (!authenticated) return answerFailure(response, authenticated);
  // The name was found by its exact bytes and the digest matched byte for byte.
  wallet.Name = std::move(credentials->username);
  wallet.PasswordHash = std::move(credentials->passwordHash);
  JsonWriter json(response.body);
  writeUserJson(json, wallet);
  json.finish();
}

}  // namespace corvane
