// One client connection of the board: requests read by the service's
// request reader within the board's limits, answered at once or after the
// market, kept alive or closed; the connection of an event stream handed to
// the streams for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "board_routes.h"
#include "event_stream.h"
#include "http/head_budget.h"
#include "http/held_budget.h"
#include "http/idle_connections.h"

namespace corvane::board {

struct ConnectionLimits {
  std::size_t headBytes = 16 * 1024;   // a request's head; a request line alone past it is a target too long
  std::uint64_t bodyBytes = 16 * 1024;  // a player's form is a few names and numbers
  // A request comes whole within this of the connection's start or of the end of its last answer.
  std::chrono::milliseconds requestTimeout{60000};
  // An answer whose write takes no byte for this long ends its connection.
  std::chrono::milliseconds writeTimeout{30000};
  // After an answer that closes the connection, the client's unread bytes are read this long at most.
  std::chrono::milliseconds drainTimeout{5000};
};

// The books the board's connections keep their places on. Each connection
// holds them, so that they outlive every connection, also one whose last
// handler is destroyed with the io_context after the server.
struct ClientBooks {
  ClientBooks(std::size_t headBudgetBytes, std::size_t heldBudgetBytes);

  HeadBudget heads;          // unfinished heads
  HeldBudget held;           // bodies awaited and answers not yet taken
  IdleConnections waiting;   // connections waiting on their clients, longest first
  std::size_t open = 0;      // connections being served, event streams aside
};

// What the board's connections share while they are served; the server
// outlives every handler that runs. Use it from the board's one serving thread.
struct BoardConnections {
  BoardServices& services;
  EventHub& events;
  std::shared_ptr<ClientBooks> books;
  ConnectionLimits limits;
};

// Serves requests on socket until the client leaves, the connection must
// close, or it becomes an event stream. Throws nothing.
void serveBoardConnection(boost::asio::ip::tcp::socket socket, BoardConnections& shared) noexcept;

}  // namespace corvane::board
