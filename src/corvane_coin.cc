// Start-up: load the market, bind the routes, print the banner and the start
// line, and serve until listening fails.
#include <cinttypes>
#include <cstdio>

#include "banner.h"
#include "market/database.h"
#include "text/decimal.h"
#include "http/http_server.h"
#include "routes.h"

namespace {

constexpr std::int64_t kDefaultPort = 6666;

std::int64_t portArgument(int argc, char** argv) {
  return argc > 1 ? corvane::parseClampedInt64(argv[1]) : kDefaultPort;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  corvane::raiseOpenFileLimit();
  corvane::Database db = corvane::initDatabase();
  const corvane::RouteTable routes = corvane::bindRoutes(db);
  const std::int64_t port = portArgument(argc, argv);
  const std::string_view banner = corvane::bannerText();
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::printf("\nStarting server now on port %" PRId64 "...\n", port);
  corvane::serveHttp(port, routes);
  return 0;
}
