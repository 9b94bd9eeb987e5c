// The market the request fuzz targets run against.
#include "fuzz_market.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "routes.h"

namespace corvane_fuzz {
namespace {

using corvane::Coin;
using corvane::CoinMap;
using corvane::Database;

Coin seedCoin(std::string abrv, std::int64_t value, std::int64_t amount, std::string metadata) {
  Coin coin;
  coin.Abrv = std::move(abrv);
  coin.Value = value;
  coin.Amount = amount;
  coin.Signature = kSeedSignature;
  coin.Timestamp = 1638316800;
  coin.Metadata = std::move(metadata);
  return coin;
}

// An ordinary coin; one filed under a key that differs from its Abrv (as a
// renamed coin file gives) whose one share costs exactly the starting money;
// and one at the edges of the 64-bit range.
CoinMap seedCoins() {
  CoinMap coins;
  coins.emplace("SEED", seedCoin("SEED", 5, 1000, "seed <metadata> & more"));
  coins.emplace("KEY", seedCoin("KEYED", corvane::kStartingMoney, 1, "filed under another name"));
  coins.emplace("MAX", seedCoin("MAX", std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(), "\xFF\xE2\x80\xA8"));
  return coins;
}

// The service's own route table, each handler also noting what it was handed.
corvane::RouteTable bindNotingRoutes(Database& db, HandledRequest& handled) {
  corvane::RouteTable routes = corvane::bindRoutes(db);
  for (corvane::Route& route : routes) {
    route.handler = [&handled, handler = std::move(route.handler)](corvane::Response& response,
                                                                  const corvane::Request& request) {
      handled.path = request.path;
      handled.rawQuery.assign(request.rawQuery);
      handler(response, request);
    };
  }
  return routes;
}

}  // namespace

void enterScratchDirectory() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "corvane-fuzz-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    std::perror("cannot enter a scratch directory");
    std::abort();
  }
}

void clearWorkingDirectory() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(".")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) ::unlink(("./" + name).c_str());
}

Market::Market() : db_(seedCoins()), routes_(bindNotingRoutes(db_, handled_)) {
  corvane::Response ignored;
  const std::string query = std::string("username=") + kSeedUsername + "&password=" + kSeedPassword;
  db_.registerUser(ignored, corvane::Request{"/register_user", query});
}

const corvane::Route& Market::route(std::string_view path) const {
  for (const corvane::Route& route : routes_) {
    if (route.path == path) return route;
  }
  std::fprintf(stderr, "no route for %.*s\n", static_cast<int>(path.size()), path.data());
  std::abort();
}

}  // namespace corvane_fuzz
