// The board's HTTP server: the listening socket and its connections, on one io_context.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "board_routes.h"
#include "market_client.h"
#include "shared_listing.h"

namespace corvane::board {

class BoardServer {
 public:
  // Relays to market; both must outlive the server and its connections.
  BoardServer(boost::asio::io_context& context, MarketClient& market);

  // Opens the listening socket on address and port (0: any free port) and
  // starts accepting. False with the reason in error when that fails.
  bool listen(const std::string& address, std::uint16_t port, std::string& error);

  // Where the server listens, once listen() succeeded.
  boost::asio::ip::tcp::endpoint endpoint() const;

 private:
  void accept();

  boost::asio::io_context& context_;
  SharedListing listing_;
  MarketRelays relays_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backOff_;
};

}  // namespace corvane::board
