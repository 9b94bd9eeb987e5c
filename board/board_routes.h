// What the board answers on each of its paths: the page, the market relay
// and the wallet relay; 404 and 405 for everything else.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/verb.hpp>

#include "market_client.h"
#include "shared_listing.h"

namespace corvane::board {

struct BoardRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target;       // path and query as received
  std::string contentType;  // of the body
  std::string body;
};

struct BoardAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

using AnswerHandler = std::function<void(BoardAnswer)>;

// The market as the board's paths reach it: the shared listing, and the
// client for the wallets.
struct MarketRelays {
  SharedListing& listing;
  MarketClient& market;
};

// Answers request through done, at once or when the market has answered:
// "/" the page (GET, HEAD), "/api/market" the market's coin listing (GET,
// HEAD), "/api/wallet" a wallet from a form body (POST); 405 for another
// method on those paths, 404 for any other path.
void answerBoardRequest(const BoardRequest& request, MarketRelays& relays, AnswerHandler done);

}  // namespace corvane::board
