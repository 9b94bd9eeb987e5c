// The market store: coins and users behind the one database lock, and the
// request handlers that operate on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "market/accounts.h"
#include "coins/coin.h"
#include "coins/coin_file_turns.h"
#include "coins/coin_listing.h"
#include "coins/coin_order.h"
#include "http/request_response.h"
#include "market/market_lock.h"
#include "text/result.h"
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
  explicit Database(CoinMap coins) : coins(std::move(coins)), order_(CoinOrder::unbuilt()) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Coin requests.
  void createCoin(Response& response, const Request& request) EXCLUDES(mutex_);
  void updateCoin(Response& response, const Request& request) EXCLUDES(mutex_);
  void removeCoin(Response& response, const Request& request) EXCLUDES(mutex_);
  void viewCoin(Response& response, const Request& request) EXCLUDES(mutex_);
  void listCoins(Response& response, const Request& request) EXCLUDES(mutex_);

  // Accounts and trading.
  void registerUser(Response& response, const Request& request) EXCLUDES(mutex_);
  void buyCoin(Response& response, const Request& request) EXCLUDES(mutex_);
  void sellCoin(Response& response, const Request& request) EXCLUDES(mutex_);
  void viewWallet(Response& response, const Request& request) EXCLUDES(mutex_);

 private:
  // Scope guard over the database lock, the only way to take it; it cannot be copied.
  class SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(Database& db) ACQUIRE(db.mutex_) : db_(db) { db_.Lock(); }
    ~Guard() RELEASE() { db_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Database& db_;
  };
  friend class Guard;

  void Lock() ACQUIRE(mutex_) { mutex_.lock(); }
  void Unlock() RELEASE(mutex_) { mutex_.unlock(); }

  // The steps under the lock. Each of the following holds it for its whole
  // body and hands back what the answer needs; whatever it frees is handed
  // back too, so that it is freed after the lock is released.

  // Files the new coin under its abbreviation; yields the turn of its coin file.
  Result<CoinFileTurns::Turn> fileNewCoin(NewCoinRequest& created) EXCLUDES(mutex_);
  // Gives the coin its new metadata and signature; fills in the rest of the answer.
  Result<CoinFileTurns::Turn> changeMetadata(MetadataChange& change) EXCLUDES(mutex_);
  // Takes the coin out of the market, with the turn of its coin file.
  Result<RemovedCoin> takeOutCoin(const SignedCoinRequest& signedRequest) EXCLUDES(mutex_);
  // A copy of the coin that a view shows.
  Result<Coin> copySignedCoin(const SignedCoinRequest& signedRequest) EXCLUDES(mutex_);
  // Builds the public views of the coins for the listing, in steps between
  // which the lock is let go.
  void buildListingViews() EXCLUDES(mutex_);
  // A copy of every coin's public view.
  void copyListing(CoinListing& listing) EXCLUDES(mutex_);
  // Keeps the run texts the listing wrote, for later listings to share.
  void keepRunTexts(CoinListing& listing) EXCLUDES(mutex_);
  // Files the new user; a refused user comes back in the node.
  Result<void> fileNewUser(UserMap::node_type& node) EXCLUDES(mutex_);
  // The trade's tests and changes; the traded coin as the answer shows it.
  Result<Coin> buyUnderLock(const TradeRequest& trade) EXCLUDES(mutex_);
  Result<Coin> sellUnderLock(const TradeRequest& trade) EXCLUDES(mutex_);
  // The money and holdings of the authenticated user.
  Result<void> copyWallet(const Credentials& credentials, WalletCopy& wallet) EXCLUDES(mutex_);

  // Helpers of those steps.

  // The coin a view or a removal names, when the signature shown is its own.
  Result<CoinMap::iterator> findSignedCoin(const SignedCoinRequest& signedRequest) REQUIRES(mutex_);
  // The authentication step: user lookup, then the password check.
  Result<User*> authenticate(const Credentials& credentials) REQUIRES(mutex_);
  // The coin (with its map entry) and the authenticated user of a trade, in the order of their tests.
  Result<TradeParties> findTradeParties(const TradeRequest& trade) REQUIRES(mutex_);
  // The next turn of the coin file of that name, in the order of the lock; an
  // empty turn when the name names no file.
  CoinFileTurns::Turn takeFileTurn(std::string_view name) REQUIRES(mutex_);

  MarketLock mutex_;
  CoinMap coins GUARDED_BY(mutex_);
  UserMap users GUARDED_BY(mutex_);
  // The public views of coins in key order, for the listing's copy; built by the first listing.
  CoinOrder order_ GUARDED_BY(mutex_);
  // The size of the market at the last listing, to make room before the lock.
  std::atomic<std::size_t> listedCoins_{0};
  std::atomic<bool> viewsBuilt_{false};  // once the views are built, listings no longer look
  CoinFileTurns fileTurns_;  // synchronised on its own; turns are taken under mutex_
};

// Makes the Database with its coins loaded from the working directory.
Database initDatabase();

}  // namespace corvane
