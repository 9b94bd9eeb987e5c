// The market the request fuzz targets run against: a scratch working
// directory for coin files, and one Database with known coins and a known
// user behind the nine routes.
#pragma once

#include <string>
#include <string_view>

#include "market/database.h"
#include "http/http_server.h"

namespace corvane_fuzz {

// The signature of every seed coin, so requests can reach past the signature test.
inline constexpr char kSeedSignature[] = "0123456789abcdef";
// The user every market starts with, so trades can reach past authentication.
inline constexpr char kSeedUsername[] = "buyer";
inline constexpr char kSeedPassword[] = "secret";

// Makes a fresh directory under the system's temporary directory the working
// directory, so the coin files that requests write land there. Aborts when
// that fails: a fuzzer must never write into the directory it was started in.
void enterScratchDirectory();

// Removes every entry of the working directory, so coin files written by one
// input neither pile up nor carry over to the next.
void clearWorkingDirectory();

// What the route table last handed to a handler.
struct HandledRequest {
  std::string path;
  std::string rawQuery;
};

// One market per input: the Database, its route table and which handler ran.
class Market {
 public:
  Market();
  Market(const Market&) = delete;
  Market& operator=(const Market&) = delete;

  const corvane::RouteTable& routes() const { return routes_; }

  // The route of path; aborts when the table has none.
  const corvane::Route& route(std::string_view path) const;

  // The path of the handler that ran last, or empty when none ran since
  // forgetHandled, and the raw query that handler was given.
  const std::string& handledPath() const { return handled_.path; }
  const std::string& handledQuery() const { return handled_.rawQuery; }
  void forgetHandled() { handled_ = {}; }

 private:
  corvane::Database db_;
  HandledRequest handled_;  // before routes_, whose handlers write it
  corvane::RouteTable routes_;
};

}  // namespace corvane_fuzz
