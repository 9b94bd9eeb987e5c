// The market store: coins and users behind the one database lock, and the
// request handlers that operate on it.
#pragma once

#include "accounts.h"
#include "coin_store.h"
#include "exchange.h"
#include "market_lock.h"
#include "result.h"
#include "thread_annotations.h"

namespace corvane {

struct SignedCoinRequest;
struct TradeRequest;
struct TradeParties;

class Database {
 public:
  explicit Database(CoinMap coins) : coins(std::move(coins)) {}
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

  // The coin a view or a removal names, when the signature shown is its own.
  Result<CoinMap::iterator> findSignedCoin(const SignedCoinRequest& signedRequest) REQUIRES(mutex_);

  // The authentication step: user lookup, then the password check.
  Result<User*> authenticate(const Credentials& credentials) REQUIRES(mutex_);

  // The coin and the authenticated user of a trade, in the order of their tests.
  Result<TradeParties> findTradeParties(const TradeRequest& trade) REQUIRES(mutex_);

  MarketLock mutex_;
  CoinMap coins GUARDED_BY(mutex_);
  UserMap users GUARDED_BY(mutex_);
};

// Makes the Database with its coins loaded from the working directory.
Database initDatabase();

}  // namespace corvane
