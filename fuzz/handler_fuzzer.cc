// Fuzzes the nine handlers directly, past HTTP and routing, to reach deep
// handler logic fast. The input is a sequence of requests, one a line: the
// first byte picks the route ('0' /create, '1' /update, ... '8' /view_wallet,
// in route-table order, other bytes wrapping round) and the rest is the raw
// query. Every answer is checked, a failed request must leave the market
// exactly as it found it, and a trade must move it by exactly its shares.
// It works in a scratch directory of its own, so give it absolute paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "http/http_server.h"
#include "support/answer_check.h"
#include "support/fuzz_check.h"
#include "support/fuzz_market.h"
#include "support/trade_check.h"

namespace {

using corvane_fuzz::Market;
using corvane_fuzz::MarketView;

constexpr std::size_t kMaxRequestsPerInput = 64;

// Runs one request and checks its answer. view is what readers saw before
// it; a failed request must leave exactly that, a successful one sets it anew.
void runRequest(const Market& market, std::string_view line, MarketView& view) {
  const corvane::RouteTable& routes = market.routes();
  const corvane::Route& route = routes[static_cast<unsigned char>(line.front() - '0') % routes.size()];
  const std::string_view rawQuery = line.substr(1);
  corvane::Response response;
  route.handler(response, corvane::Request{route.path, rawQuery});
  const corvane_fuzz::AnswerKind kind = corvane_fuzz::checkHandlerAnswer(route.path, rawQuery, response);
  MarketView after = corvane_fuzz::readMarketView(market);
  if (kind == corvane_fuzz::AnswerKind::kFailure) FUZZ_CHECK(after.text == view.text);
  corvane_fuzz::checkTrade(route.path, rawQuery, response, view, after);
  view = std::move(after);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane_fuzz::enterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Market market;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  MarketView view = corvane_fuzz::readMarketView(market);
  for (std::size_t count = 0; !rest.empty() && count < kMaxRequestsPerInput; ++count) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) runRequest(market, line, view);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  corvane_fuzz::clearWorkingDirectory();
  return 0;
}
