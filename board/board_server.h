// The board's HTTP server: the listening socket and its connections, on one
// io_context, with the budgets and the descriptor reclaim they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "board_connection.h"
#include "board_routes.h"
#include "event_stream.h"
#include "market_client.h"
#include "market_poller.h"

namespace corvane::board {

struct BoardSettings {
  std::vector<std::string> hostNames;  // answered besides localhost and IP literals
  PollSettings poll;
  StreamBudget streams;
  ConnectionLimits connections;
  std::size_t walletAnswerBytes = 1u << 20;
  std::size_t headBudgetBytes = 16u << 20;  // unfinished heads of all connections together
  std::size_t heldBudgetBytes = 64u << 20;  // bodies awaited and answers not yet taken, of all connections
  // Connections served at once, event streams included; past it, the one
  // that has waited longest on its client gives way to a new one. 0: as the
  // descriptor limit affords, less those kept for the board's own use.
  std::size_t maxConnections = 0;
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
  void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  void backOff(std::chrono::milliseconds pause);
  void returnMemoryAfterWaves();

  boost::asio::io_context& context_;
  std::shared_ptr<ClientBooks> books_;
  EventHub events_;
  MarketPoller poller_;
  BoardServices services_;
  BoardConnections connections_;
  std::size_t maxConnections_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backOff_;
  boost::asio::steady_timer memoryTimer_;
  std::size_t connectionsAtLastLook_ = 0;
  std::size_t peakSinceReturn_ = 0;
};

// Descriptors the board keeps for its own use beside its clients' (the
// poll, relays to the market, its own files), and the connections a limit
// of open descriptors affords.
inline constexpr std::size_t kOwnDescriptors = 64;
std::size_t affordableConnections(std::uint64_t descriptorLimit);

}  // namespace corvane::board
