// The board's HTTP server: the listening socket and its connections, on one io_context.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <vector>

#include "board_routes.h"
#include "event_stream.h"
#include "market_client.h"
#include "market_poller.h"

namespace corvane::board {

struct BoardSettings {
  std::vector<std::string> hostNames;  // answered besides localhost and IP literals
  PollSettings poll;
  StreamBudget streams;
  std::size_t walletAnswerBytes = 1u << 20;
};

class BoardServer {
 public:
  // Polls and relays to market; both must outlive the server and its connections.
  BoardServer(boost::asio::io_context& context, MarketClient& market, BoardSettings settings = {});

  // Opens the listening socket on address and port (0: any free port),
  // starts accepting and polling the market. False with the reason in error
  // when that fails.
  bool listen(const std::string& address, std::uint16_t port, std::string& error);

  // Where the server listens, once listen() succeeded.
  boost::asio::ip::tcp::endpoint endpoint() const;

  // The pages' event streams; use it from the io_context's thread.
  const EventHub& events() const { return events_; }

 private:
  void accept();

  boost::asio::io_context& context_;
  EventHub events_;
  MarketPoller poller_;
  BoardServices services_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backOff_;
};

}  // namespace corvane::board
