// Connections: one accepted socket served request after request.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/head_budget.h"
#include "http/held_budget.h"
#include "http/idle_connections.h"
#include "http/request_routing.h"

namespace corvane {

// What the connections of one server thread share; it must outlive them all.
struct ConnectionShared {
  const RouteTable& routes;
  HeadBudget& headBudget;  // one for the whole server
  HeldBudget& heldBudget;  // one for the whole server
  IdleConnections& idle;   // one per thread, so that keeping it costs no contention
};

// Serves requests on socket, on the socket's own executor, until the client
// leaves or the connection must close. Throws nothing.
void serveConnection(boost::asio::ip::tcp::socket socket, ConnectionShared& shared) noexcept;

}  // namespace corvane
