// Start-up of the board: read the options, listen, print where, and serve
// until an interrupt or termination signal.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "board_options.h"
#include "board_server.h"
#include "market_client.h"
#include "system/memory_return.h"
#include "system/process_limits.h"

namespace {

constexpr int kExitCannotListen = 1;
constexpr int kExitBadOption = 2;

// The board's own address as a browser would write it.
std::string boardUrl(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return "http://" + host + ":" + std::to_string(endpoint.port()) + "/";
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program name; the views point into argv, which outlives them.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = corvane::board::parseBoardOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "corvane_board: %s\nTry 'corvane_board --help' for more information.\n", error.c_str());
    return kExitBadOption;
  }
  if (options->help) {
    std::fputs(corvane::board::boardUsage().c_str(), stdout);
    return 0;
  }

  // Comes before the server is built: maxConnections stays 0 below, which sizes the server by the
  // descriptor limit.
  corvane::raiseOpenFileLimit();
  corvane::returnLargeBlocksWhenFreed();
  // Declared before market and server, so it is destroyed after them; the hint of 1 matches the
  // single thread that calls run().
  boost::asio::io_context context(1);
  corvane::board::MarketClient market(context.get_executor(), options->market);
  corvane::board::BoardSettings settings;
  settings.hostNames = options->hostNames;
  corvane::board::BoardServer server(context, market, std::move(settings));
  if (!server.listen(options->listenAddress, options->port, error)) {
    std::fprintf(stderr, "corvane_board: %s\n", error.c_str());
    return kExitCannotListen;
  }
  boost::asio::signal_set stop(context, SIGINT, SIGTERM);
  // stop() makes run() return without waiting for open connections or pending handlers.
  stop.async_wait([&context](const boost::system::error_code&, int) { context.stop(); });

  // Asks the server for its endpoint because a requested port of 0 becomes a real one only in
  // listen().
  std::printf("corvane_board: serving the board on %s for the market at %s\n", boardUrl(server.endpoint()).c_str(),
              options->market.url.c_str());
  // Output to a pipe or file is buffered in full, so without this the line could stay unseen while
  // run() blocks.
  std::fflush(stdout);
  context.run();
  return 0;
}
