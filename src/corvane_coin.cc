// Start-up: load the market, bind the routes, print the banner and the start
// line, and serve. When the service can't start or can't serve, one line on
// standard error says why, and it ends with status 1.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>

#include "banner.h"
#include "market/database.h"
#include "text/decimal.h"
#include "http/http_server.h"
#include "routes.h"

namespace {

constexpr std::int64_t kDefaultPort = 6666;
constexpr int kFailureStatus = 1;
// More than the C++ runtime sets aside for exceptions when the heap is full:
// with less than this, a failed allocation could not even be reported.
constexpr std::size_t kStartingMemory = std::size_t{1} << 20;

std::int64_t portArgument(int argc, char** argv) {
  return argc > 1 ? corvane::parseClampedInt64(argv[1]) : kDefaultPort;
}

// Prints the line saying why the service can't go on; returns the exit
// status. Allocates nothing, as the failure may be want of memory.
int reportFailure(const char* step, const char* reason) {
  std::fprintf(stderr, "corvane_coin: cannot %s: %s\n", step, reason);
  return kFailureStatus;
}

// Start-up's steps, each named for the failure line should it fail.
int serve(int argc, char** argv, const char*& step) {
  if (!corvane::canAllocate(kStartingMemory)) return reportFailure(step, "out of memory");
  corvane::raiseOpenFileLimit();
  step = "load the market";
  corvane::Database db = corvane::initDatabase();
  step = "bind the routes";
  const corvane::RouteTable routes = corvane::bindRoutes(db);
  const std::int64_t port = portArgument(argc, argv);
  const std::string_view banner = corvane::bannerText();
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::printf("\nStarting server now on port %" PRId64 "...\n", port);
  step = "start the server";
  const corvane::ServeFailure failure = corvane::serveHttp(port, routes);
  return reportFailure(failure.step.c_str(), failure.reason.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const char* step = "start";
  try {
    return serve(argc, argv, step);
  } catch (const std::bad_alloc&) {
    return reportFailure(step, "out of memory");
  } catch (const std::exception& failure) {
    return reportFailure(step, failure.what());
  }
}
