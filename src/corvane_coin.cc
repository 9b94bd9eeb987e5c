// Start-up: load the market, bind the routes, print the banner and the start
// line, and serve until listening fails.
#include <cinttypes>
#include <cstdio>

#include "banner.h"
#include "database.h"
#include "decimal.h"
#include "http_server.h"

namespace {

constexpr std::int64_t kDefaultPort = 6666;

using corvane::Database;
using corvane::RouteTable;

RouteTable bindRoutes(Database& db) {
  using Handler = void (Database::*)(corvane::Response&, const corvane::Request&);
  const std::pair<const char*, Handler> table[] = {
      {"/create", &Database::createCoin},         {"/update", &Database::updateCoin},
      {"/remove", &Database::removeCoin},         {"/view_coin", &Database::viewCoin},
      {"/list_coins", &Database::listCoins},      {"/register_user", &Database::registerUser},
      {"/buy", &Database::buyCoin},               {"/sell", &Database::sellCoin},
      {"/view_wallet", &Database::viewWallet},
  };
  RouteTable routes;
  for (const auto& [path, handler] : table) {
    routes.push_back({path, [&db, handler = handler](corvane::Response& response, const corvane::Request& request) {
                        (db.*handler)(response, request);
                      }});
  }
  return routes;
}

std::int64_t portArgument(int argc, char** argv) {
  return argc > 1 ? corvane::parseClampedInt64(argv[1]) : kDefaultPort;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  corvane::raiseOpenFileLimit();
  Database db = corvane::initDatabase();
  const RouteTable routes = bindRoutes(db);
  const std::int64_t port = portArgument(argc, argv);
  const std::string_view banner = corvane::bannerText();
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::printf("\nStarting server now on port %" PRId64 "...\n", port);
  corvane::serveHttp(port, routes);
  return 0;
}
