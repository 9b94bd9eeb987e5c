// The market store: coins and users behind the one database lock, and the
// request handlers that operate on it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "market/accounts.h"
#include "coins/coin.h"
#include "coins/coin_file_turns.h"
#include "coins/coin_listing.h"
#include "http/request_response.h"
#include "text/result.h"
#include "system/mutex.h"
#include "system/thread_annotations.h"

namespace corvane {

struct SignedCoinRequest;
struct NewCoinRequest;
struct MetadataChange;
struct RemovedCoin;
struct TradeRequest;
struct TradeParties;
struct WalletCopy;

// The lock holds only memory work: each handler reads and tests its
// parameters before it takes the lock; holds it for the look-ups, the tests,
// the changes and a copy of exactly what its answer shows; and formats the
// answer, writes or removes coin files and digests passwords after releasing it.
class Database {
 public:
  explicit Database(CoinMap coins) : coins(std::move(coins)), listing_(this->coins, mutex_) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Coin requests.
  void createCoin(Response& response, const Request& request) EXCLUDES(lock());
  void updateCoin(Response& response, const Request& request) EXCLUDES(lock());
  void removeCoin(Response& response, const Request& request) EXCLUDES(lock());
  void viewCoin(Response& response, const Request& request) EXCLUDES(lock());
  void listCoins(Response& response, const Request& request) EXCLUDES(lock());

  // Accounts and trading.
  void registerUser(Response& response, const Request& request) EXCLUDES(lock());
  void buyCoin(Response& response, const Request& request) EXCLUDES(lock());
  void sellCoin(Response& response, const Request& request) EXCLUDES(lock());
  void viewWallet(Response& response, const Request& request) EXCLUDES(lock());

 private:
  // The database lock, which the listing is given: holding what this returns
  // is holding the lock that guards the coins, the users and the listing. It
  // is taken only through a MutexLock, which releases it on every way out.
  Mutex& lock() const RETURN_CAPABILITY(listing_.lock()) { return listing_.lock(); }

  // The steps under the lock. Each of the following holds it for its whole
  // body and hands back what the answer needs; whatever it frees is handed
  // back too, so that it is freed after the lock is released.

  // Files the new coin under its abbreviation; yields the turn of its coin file.
  Result<CoinFileTurns::Turn> fileNewCoin(NewCoinRequest& created) EXCLUDES(lock());
  // Gives the coin its new metadata and signature; fills in the rest of the answer.
  Result<CoinFileTurns::Turn> changeMetadata(MetadataChange& change) EXCLUDES(lock());
  // Takes the coin out of the market, with the turn of its coin file.
  Result<RemovedCoin> takeOutCoin(const SignedCoinRequest& signedRequest) EXCLUDES(lock());
  // A copy of the coin that a view shows.
  Result<Coin> copySignedCoin(const SignedCoinRequest& signedRequest) EXCLUDES(lock());
  // Files the new user; a refused user comes back in the node.
  Result<void> fileNewUser(UserMap::node_type& node) EXCLUDES(lock());
  // The trade's tests and changes; the traded coin as the answer shows it.
  Result<Coin> buyUnderLock(const TradeRequest& trade) EXCLUDES(lock());
  Result<Coin> sellUnderLock(const TradeRequest& trade) EXCLUDES(lock());
  // The money and holdings of the authenticated user.
  Result<void> copyWallet(const Credentials& credentials, WalletCopy& wallet) EXCLUDES(lock());

  // Helpers of those steps.

  // The coin a view or a removal names, when the signature shown is its own.
  Result<CoinMap::iterator> findSignedCoin(const SignedCoinRequest& signedRequest) REQUIRES(lock());
  // The authentication step: user lookup, then the password check.
  Result<User*> authenticate(const Credentials& credentials) REQUIRES(lock());
  // The coin (with its map entry) and the authenticated user of a trade, in the order of their tests.
  Result<TradeParties> findTradeParties(const TradeRequest& trade) REQUIRES(lock());
  // The next turn of the coin file of that name, in the order of the lock; an
  // empty turn when the name names no file.
  CoinFileTurns::Turn takeFileTurn(std::string_view name) REQUIRES(lock());

  Mutex mutex_;  // named only here and by the listing, which holds it
  CoinMap coins GUARDED_BY(lock());
  UserMap users GUARDED_BY(lock());
  // The public view of every coin, changed with coins in the same hold of the
  // lock; a listing takes the lock itself.
  CoinListing listing_;
  CoinFileTurns fileTurns_;  // synchronised on its own; turns are taken under the lock
};

// Makes the Database with its coins loaded from the working directory.
Database initDatabase();

}  // namespace corvane
