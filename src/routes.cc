/*
 * Turns a table of paths and member function pointers into the callable routes the server uses. A
 * new request needs a handler on Database and a row here.
 */
#include "routes.h"

#include <utility>

#include "market/database.h"

namespace corvane {

RouteTable bindRoutes(Database& db) {
  using Handler = void (Database::*)(Response&, const Request&);
  const std::pair<const char*, Handler> table[] = {
      {"/create", &Database::createCoin},         {"/update", &Database::updateCoin},
      {"/remove", &Database::removeCoin},         {"/view_coin", &Database::viewCoin},
      {"/list_coins", &Database::listCoins},      {"/register_user", &Database::registerUser},
      {"/buy", &Database::buyCoin},               {"/sell", &Database::sellCoin},
      {"/view_wallet", &Database::viewWallet},
  };
  RouteTable routes;
  for (const auto& [path, handler] : table) {
    // The closure refers to db, which must therefore outlive the returned table, but holds its own
    // copy of the handler pointer, since the local table is gone after the return.
    routes.push_back({path, [&db, handler = handler](Response& response, const Request& request) {
                        (db.*handler)(response, request);
                      }});
  }
  return routes;
}

}  // namespace corvane
