// Fuzzes the request path from raw bytes to answer: the HTTP parser with the
// service's limits, then routing and the handlers, for every complete
// message of a (possibly pipelined) input.
// It works in a scratch directory of its own, so give it absolute paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http_server.h"
#include "request_target.h"
#include "support/answer_check.h"
#include "support/fuzz_check.h"
#include "support/fuzz_market.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

using corvane_fuzz::Market;

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::uint64_t kBodyLimit = 1 << 20;

using RequestParser = http::request_parser<http::string_body>;

// Feeds bytes to parser until it holds one whole message. Returns the bytes
// that message took, or 0 when the bytes hold no whole message or a bad one,
// after which the server would answer an error or wait, then close.
std::size_t parseOneRequest(std::string_view bytes, RequestParser& parser) {
  std::size_t used = 0;
  while (!parser.is_done()) {
    beast::error_code ec;
    const std::size_t taken = parser.put(boost::asio::const_buffer(bytes.data() + used, bytes.size() - used), ec);
    used += taken;
    if (ec && ec != http::error::need_more) return 0;
    if (taken == 0 && !parser.is_done()) return 0;
  }
  return used;
}

std::string_view headerValue(const corvane::Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

void checkPlainAnswer(const Market& market, const corvane::Response& response, std::string_view body) {
  FUZZ_CHECK(market.handledPath().empty());
  FUZZ_CHECK(response.body == body);
  FUZZ_CHECK(headerValue(response, "Content-Type") == "text/plain; charset=utf-8");
}

enum class Hop { kFirst, kRedirected };

int answerTarget(Market& market, std::string_view target, Hop hop = Hop::kFirst);

// A redirect keeps the query and leads to a canonical path: following it
// never redirects again.
void checkRedirect(Market& market, std::string_view target, const corvane::Response& response) {
  FUZZ_CHECK(market.handledPath().empty());
  FUZZ_CHECK(response.body.empty());
  const std::string location(headerValue(response, "Location"));
  FUZZ_CHECK(!location.empty() && location.front() == '/');
  const std::string_view rawQuery = corvane::splitRequestTarget(target).rawQuery;
  if (!rawQuery.empty()) {
    const std::string suffix = "?" + std::string(rawQuery);
    FUZZ_CHECK(location.size() > suffix.size());
    FUZZ_CHECK(location.compare(location.size() - suffix.size(), suffix.size(), suffix) == 0);
  }
  const int followed = answerTarget(market, location, Hop::kRedirected);
  FUZZ_CHECK(followed == 200 || followed == 404);
}

// Answers one request target as the server would and checks the answer;
// returns its status. A redirected target must not redirect again.
int answerTarget(Market& market, std::string_view target, Hop hop) {
  market.forgetHandled();
  corvane::Response response;
  const corvane::HttpStatus status = corvane::dispatchRequest(market.routes(), target, response);
  switch (status.code) {
    case 200:
      FUZZ_CHECK(!market.handledPath().empty());
      corvane_fuzz::checkHandlerAnswer(market.handledPath(), market.handledQuery(), response);
      break;
    case 301:
      FUZZ_CHECK(hop == Hop::kFirst);
      checkRedirect(market, target, response);
      break;
    case 400: checkPlainAnswer(market, response, "400 bad request\n"); break;
    case 404: checkPlainAnswer(market, response, "404 page not found\n"); break;
    default: FUZZ_CHECK(false);
  }
  return status.code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane_fuzz::enterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Market market;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    // A fresh parser per message, limits set before the read, as the server does.
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    const std::size_t used = parseOneRequest(rest, parser);
    if (used == 0) break;
    rest.remove_prefix(used);
    answerTarget(market, parser.get().target());
    if (!parser.get().keep_alive()) break;  // the server closes after this answer
  }
  corvane_fuzz::clearWorkingDirectory();
  return 0;
}
