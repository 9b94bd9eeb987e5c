// What the board answers on each of its paths: the page, the event stream,
// a coin's history, the market relay and the player relays; 404 and 405 for
// everything else, 421 for a Host that does not name the board.
#include "board_routes.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include "board_page.h"
#include "http/request_routing.h"
#include "json_error.h"
#include "request_rules.h"
#include "player_request.h"
#include "text/ascii_case.h"

namespace corvane::board {
namespace {

using boost::beast::http::verb;

constexpr char kJson[] = "application/json";

// The values follow the order of BoardAnswer's fields: status, headers, body, sharedBody,
// eventStream. A field inserted there shifts every such list.
BoardAnswer errorAnswer(unsigned status, std::string_view message) {
  return {status, {{"Content-Type", kJson}}, jsonError(message), nullptr, false};
}

// Sets its own policy header because the server fills in kApiSecurityPolicy on an answer that has
// none, and under that the page's style and script would not run. The status stays at its default
// of 200.
BoardAnswer pageAnswer() {
  BoardAnswer answer;
  answer.headers = {{"Content-Type", "text/html; charset=utf-8"},
                    {"Content-Security-Policy", pageSecurityPolicy()},
                    {"X-Frame-Options", "DENY"}};
  answer.body.assign(kPageBytes, kPageSize);
  return answer;
}

// The market's body with the board's own type: a market's text/html must never run as the board's page.
BoardAnswer relayedAnswer(RelayAnswer relayed) {
  return {relayed.status, {{"Content-Type", kJson}}, std::move(relayed.body), nullptr, false};
}

// HEAD takes the same way as GET and gets the same answer; the server leaves out the body when it
// writes.
bool isReading(verb method) { return method == verb::get || method == verb::head; }

bool isFormBody(std::string_view contentType) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  // The character after the type must end it: "application/x-www-form-urlencoded; charset=UTF-8"
  // passes, while a longer type that merely begins the same is refused. The size test comes first,
  // so the index is read only when a character is there.
  return startsWithIgnoringAsciiCase(contentType, kForm) &&
         (contentType.size() == kForm.size() || contentType[kForm.size()] == ';');
}

// A player's request, relayed to the market as the request of the same
// meaning; only the board's own page may post it.
void answerPlayer(const PlayerRelay& relay, const BoardRequest& request, BoardServices& services,
                  AnswerHandler done) {
  // The refusals come before the count, so a request turned away for its origin or its type takes
  // no relay place.
  if (!sameOrigin(request.host, request.origin, request.fetchSite)) {
    return done(errorAnswer(403, "The board answers a player's requests only from its own page"));
  }
  if (!isFormBody(request.contentType)) {
    return done(errorAnswer(415, "A player's request must be an application/x-www-form-urlencoded form"));
  }
  if (services.relaysInFlight >= services.maxRelays) {
    BoardAnswer busy = errorAnswer(503, "The board is busy with other players' requests; try again in a moment");
    busy.headers.emplace_back("Retry-After", "1");
    return done(std::move(busy));
  }
  // Counted before the fetch, so that the handler's decrement follows it even if the handler runs
  // at once. Each relay gives its place back in that handler alone; a fetch that did not call it
  // would use up one of maxRelays for good.
  ++services.relaysInFlight;
  services.market.fetch(
      marketTarget(relay, request.body),
      [&services, done = std::move(done)](RelayAnswer relayed) {
        --services.relaysInFlight;
        // Only a 200 is rewritten for the page; any other status goes on with the body it came
        // with.
        if (relayed.status == 200) relayed.body = answerForPage(relayed.body);
        done(relayedAnswer(std::move(relayed)));
      },
      services.walletAnswerBytes);
}

void answerListing(MarketPoller& poller, AnswerHandler done) {
  if (!poller.listingBudgetLeft()) {
    BoardAnswer busy = errorAnswer(503, "The board is busy sending earlier listings; try again in a moment");
    busy.headers.emplace_back("Retry-After", "1");
    return done(std::move(busy));
  }
  poller.listing([done = std::move(done)](ListingAnswer listing) {
    // The listing goes into sharedBody with body left empty, so clients asking at the same time
    // share one text.
    done({listing.status, {{"Content-Type", kJson}}, {}, std::move(listing.body), false});
  });
}

// The first value of name in target's query, percent escapes and "+" decoded.
std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  const auto query = boost::urls::parse_query(target.substr(mark + 1));
  if (!query) return std::nullopt;
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  for (const boost::urls::param& param : boost::urls::params_view(*query, form)) {
    // A name without "=" has no value and is passed over: "?abrv&abrv=AB" gives "AB". "?abrv="
    // gives an empty string, which counts as found.
    if (param.key == name && param.has_value) return param.value;
  }
  return std::nullopt;
}

void answerHistory(std::string_view target, MarketPoller& poller, AnswerHandler done) {
  // Copied out of the target here, because the target is only a view of the caller's request and
  // the poller's answer may come later.
  auto key = queryValue(target, "abrv");
  if (!key) return done(errorAnswer(400, "The history request needs the coin's name as abrv"));
  poller.history(std::move(*key), [done = std::move(done)](std::string history) {
    done({200, {{"Content-Type", kJson}}, std::move(history), nullptr, false});
  });
}

BoardAnswer methodNotAllowed(std::string_view allowed) {
  BoardAnswer answer = errorAnswer(405, "This path does not answer that method");
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

}  // namespace

// Each way through calls done or hands it on, and returns right after, so that a request gets one
// answer.
void answerBoardRequest(const BoardRequest& request, BoardServices& services, AnswerHandler done) {
  // Tested before the target is looked at, so a wrong host gets 421 on every path, also on one
  // that does not exist.
  if (!hostAllowed(request.host, services.hostNames)) {
    return done(errorAnswer(421, "The board does not answer to that host name; start it with --host NAME for it"));
  }
  // The service's routing rules: decoded paths, absolute-form targets, 301 to the canonical form.
  const RoutedTarget routed = routeTarget(request.target);
  if (routed.kind == RoutedTarget::Kind::kNoPath) return done(errorAnswer(400, "The request target is no path"));
  if (routed.kind == RoutedTarget::Kind::kRedirect) {
    BoardAnswer moved = errorAnswer(301, "This path is written otherwise");
    moved.headers.emplace_back("Location", routed.location);
    return done(std::move(moved));
  }
  const std::string_view path = routed.path;
  // The query is taken from the target as received, not from the decoded path, so its escapes are
  // decoded once, in queryValue().
  const std::string_view target = request.target;
  if (path == "/") return done(isReading(request.method) ? pageAnswer() : methodNotAllowed("GET, HEAD"));
  if (path == "/api/events") {
    // HEAD is refused here, unlike on the other reading paths: the answer is a body without an
    // end.
    if (request.method != verb::get) return done(methodNotAllowed("GET"));
    BoardAnswer stream;
    // Just a mark: the connection sees it, ignores the other fields and opens the stream itself.
    stream.eventStream = true;
    return done(std::move(stream));
  }
  if (path == "/api/history") {
    if (!isReading(request.method)) return done(methodNotAllowed("GET, HEAD"));
    return answerHistory(target, services.poller, std::move(done));
  }
  if (path == "/api/market") {
    if (!isReading(request.method)) return done(methodNotAllowed("GET, HEAD"));
    return answerListing(services.poller, std::move(done));
  }
  if (const PlayerRelay* relay = findPlayerRelay(path)) {
    if (request.method != verb::post) return done(methodNotAllowed("POST"));
    return answerPlayer(*relay, request, services, std::move(done));
  }
  done(errorAnswer(404, "Not found"));
}

}  // namespace corvane::board
