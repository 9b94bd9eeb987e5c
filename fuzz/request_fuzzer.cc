// Fuzzes the request path from raw bytes to answer: the connection's request
// reader with the service's limits, then routing and the handlers, for every
// complete message of a (possibly pipelined) input; and the same bytes read
// with the board's limits, keeping fields and bodies.
// It works in a scratch directory of its own, so give it absolute paths.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_server.h"
#include "http/request_reader.h"
#include "http/request_target.h"
#include "support/answer_check.h"
#include "support/fuzz_check.h"
#include "support/fuzz_market.h"

namespace {

using corvane_fuzz::Market;
using corvane::ReadStatus;

// Feeds bytes to reader as a connection would, in pieces of at most step
// bytes, keeping what it leaves unused. Returns the final status and sets
// used to the bytes the request took.
ReadStatus readOneRequest(std::string_view bytes, std::size_t step, corvane::RequestReader& reader,
                          std::size_t& used, std::size_t headLimit = corvane::kHeaderLimit) {
  std::size_t offered = 0;
  used = 0;
  for (;;) {
    offered = std::min(bytes.size(), offered + step);
    std::size_t taken = 0;
    const ReadStatus status = reader.feed(bytes.substr(used, offered - used), taken);
    FUZZ_CHECK(taken <= offered - used);
    used += taken;
    if (status == ReadStatus::kHeaderDone) continue;
    if (status != ReadStatus::kNeedMore) return status;
    // What waits unused is an unfinished head part, always within the limit.
    FUZZ_CHECK(offered - used < headLimit);
    if (offered == bytes.size()) return status;
  }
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

// The board's reader keeps the fields and the body it is asked for, and
// never more than its limits.
void readAsTheBoard(std::string_view rest, std::size_t step) {
  const corvane::ReaderOptions board{16 * 1024, 16 * 1024, true, true};
  corvane::RequestReader reader(board);
  while (!rest.empty()) {
    reader.reset();
    std::size_t used = 0;
    const ReadStatus status = readOneRequest(rest, step, reader, used, board.headLimit);
    if (status != ReadStatus::kComplete) break;
    FUZZ_CHECK(reader.body().size() <= board.bodyLimit);
    FUZZ_CHECK(reader.target().size() + reader.host().size() + reader.origin().size() + reader.fetchSite().size() +
                   reader.contentType().size() <=
               used);
    rest.remove_prefix(used);
    if (!reader.keepAlive()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane_fuzz::enterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Market market;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // The first byte chooses how the bytes arrive: whole, or in small pieces.
  const std::size_t step = size > 0 && (data[0] & 1) ? 1 + data[0] % 61 : rest.size() + 1;
  readAsTheBoard(rest, step);
  corvane::RequestReader reader;
  while (!rest.empty()) {
    reader.reset();
    std::size_t used = 0;
    const ReadStatus status = readOneRequest(rest, step, reader, used);
    if (status != ReadStatus::kComplete && status != ReadStatus::kBodyTooLarge) break;
    rest.remove_prefix(used);
    answerTarget(market, reader.target());
    // The server closes after this answer.
    if (status == ReadStatus::kBodyTooLarge || !reader.keepAlive()) break;
  }
  corvane_fuzz::clearWorkingDirectory();
  return 0;
}
