// What the board answers on each of its paths: the page, the event stream,
// a coin's history, the market relay and the player relays (wallet,
// registration, buying, selling); 404 and 405 for everything else, 421 for a
// Host that does not name the board.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/verb.hpp>

#include "market_client.h"
#include "market_poller.h"

namespace corvane::board {

struct BoardRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target;       // path and query as received
  std::string contentType;  // of the body
  std::string body;
  std::string host;                       // empty when the request had none
  std::optional<std::string> origin;      // the Origin header, when sent
  std::optional<std::string> fetchSite;   // the Sec-Fetch-Site header, when sent
};

struct BoardAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
  SharedBytes sharedBody;     // sent instead of body when set
  bool eventStream = false;  // the connection becomes the market's event stream
};

using AnswerHandler = std::function<void(BoardAnswer)>;

// Players' requests on their way to the market at once, by default.
inline constexpr std::size_t kMaxRelays = 16;

// What the board's paths reach: the poll and its history, the market for
// the players' requests, and the names the board answers to.
struct BoardServices {
  MarketPoller& poller;
  MarketClient& market;
  std::vector<std::string> hostNames;        // besides localhost and IP literals
  std::size_t walletAnswerBytes = 1u << 20;  // the largest answer read for a player's request
  // Players' requests on their way to the market at once; past it, 503. Each
  // holds up to walletAnswerBytes while the market's answer is read, and as
  // much again while it is made the page's.
  std::size_t maxRelays = kMaxRelays;
  std::size_t relaysInFlight = 0;
};

// The policy of every answer but the page: nothing may load or run.
inline constexpr char kApiSecurityPolicy[] = "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Answers request through done, at once or when the market has answered:
// "/" the page (GET, HEAD), "/api/events" the event stream (GET),
// "/api/history?abrv=KEY" a coin's history (GET, HEAD), "/api/market" the
// market's coin listing from the latest poll (GET, HEAD), "/api/wallet",
// "/api/register", "/api/buy" and "/api/sell" the market's answer to the
// player's request of the same meaning, from a form body (POST, from the
// board's own origin); 405 for another method on those paths, 404 for any
// other path.
void answerBoardRequest(const BoardRequest& request, BoardServices& services, AnswerHandler done);

}  // namespace corvane::board
