// The market's listing for the board's pages: one request to the market at a
// time, whose answer goes to every page that asked while it was on its way.
#pragma once

#include <vector>

#include "market_client.h"

namespace corvane::board {

// Not thread-safe: use it from the market client's one thread.
class SharedListing {
 public:
  explicit SharedListing(MarketClient& market) : market_(market) {}

  // Hands done the answer to a "/list_coins" request that starts now, or to
  // the one already on its way; each caller gets its own copy.
  void fetch(MarketClient::Completion done);

 private:
  MarketClient& market_;
  std::vector<MarketClient::Completion> waiting_;
};

}  // namespace corvane::board
