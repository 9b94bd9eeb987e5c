// The market store: coins and users behind the one database lock, and the
// request handlers that operate on it.
#pragma once

#include <string>
#include <string_view>

#include "accounts.h"
#include "coin_store.h"
#include "exchange.h"
#include "market_lock.h"

namespace corvane {

class Database {
 public:
  explicit Database(CoinMap coins) : coins(std::move(coins)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Coin requests.
  void createCoin(Response& response, const Request& request);
  void updateCoin(Response& response, const Request& request);
  void removeCoin(Response& response, const Request& request);
  void viewCoin(Response& response, const Request& request);
  void listCoins(Response& response, const Request& request);

  // Accounts and trading.
  void registerUser(Response& response, const Request& request);
  void buyCoin(Response& response, const Request& request);
  void sellCoin(Response& response, const Request& request);
  void viewWallet(Response& response, const Request& request);

 private:
  // Scope guard over the database lock; it cannot be copied.
  class Guard {
   public:
    explicit Guard(Database& db) : db_(db) { db_.Lock(); }
    ~Guard() { db_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Database& db_;
  };

  MarketLock mutex_;
  CoinMap coins;  // guarded by mutex_
  UserMap users;  // guarded by mutex_
};

// Makes the Database with its coins loaded from the working directory.
Database initDatabase();

// Sets the JSON content type: the first step of every handler.
void beginJsonAnswer(Response& response);

// Answers the failure object {"failure":message}.
void answerFailure(Response& response, std::string_view message);

// Answers one coin record.
void answerCoin(Response& response, const Coin& coin, SignatureView view = SignatureView::kShown);

// The abbreviation rule: provided and 3 to 6 bytes long.
bool isValidAbbreviation(std::string_view abbreviation);

extern const char kAbbreviationMessage[];

}  // namespace corvane
