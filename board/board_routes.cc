// What the board answers on each of its paths: the page, the market relay
// and the wallet relay; 404 and 405 for everything else.
#include "board_routes.h"

#include <cctype>

#include "board_page.h"
#include "json_error.h"
#include "wallet_request.h"

namespace corvane::board {
namespace {

using boost::beast::http::verb;

constexpr char kJson[] = "application/json";

BoardAnswer errorAnswer(unsigned status, std::string_view message) {
  return {status, {{"Content-Type", kJson}}, jsonError(message)};
}

BoardAnswer pageAnswer() {
  BoardAnswer answer;
  answer.headers = {{"Content-Type", "text/html; charset=utf-8"},
                    {"Content-Security-Policy", pageSecurityPolicy()},
                    {"X-Frame-Options", "DENY"}};
  answer.body.assign(kPageBytes, kPageSize);
  return answer;
}

BoardAnswer relayedAnswer(RelayAnswer relayed) {
  return {relayed.status, {{"Content-Type", std::move(relayed.contentType)}}, std::move(relayed.body)};
}

bool isReading(verb method) { return method == verb::get || method == verb::head; }

bool isFormBody(std::string_view contentType) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (contentType.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(contentType[i])) != kForm[i]) return false;
  }
  return contentType.size() == kForm.size() || contentType[kForm.size()] == ';';
}

void answerWallet(const BoardRequest& request, MarketClient& market, AnswerHandler done) {
  if (!isFormBody(request.contentType)) {
    return done(errorAnswer(415, "The wallet request must be an application/x-www-form-urlencoded form"));
  }
  const auto credentials = parseWalletForm(request.body);
  if (!credentials) return done(errorAnswer(400, "The wallet request is not a valid form"));
  market.fetch(walletTarget(*credentials), [done = std::move(done)](RelayAnswer relayed) {
    if (relayed.status == 200) relayed.body = walletForPage(relayed.body);
    done(relayedAnswer(std::move(relayed)));
  });
}

BoardAnswer methodNotAllowed(std::string_view allowed) {
  BoardAnswer answer = errorAnswer(405, "This path does not answer that method");
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

}  // namespace

void answerBoardRequest(const BoardRequest& request, MarketRelays& relays, AnswerHandler done) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/") return done(isReading(request.method) ? pageAnswer() : methodNotAllowed("GET, HEAD"));
  if (path == "/api/market") {
    if (!isReading(request.method)) return done(methodNotAllowed("GET, HEAD"));
    return relays.listing.fetch([done = std::move(done)](RelayAnswer relayed) {
      done(relayedAnswer(std::move(relayed)));
    });
  }
  if (path == "/api/wallet") {
    if (request.method != verb::post) return done(methodNotAllowed("POST"));
    return answerWallet(request, relays.market, std::move(done));
  }
  done(errorAnswer(404, "Not found"));
}

}  // namespace corvane::board
