// Connections: one accepted socket served request after request.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "request_routing.h"

namespace corvane {

// Serves requests on socket, on the socket's own executor, until the client
// leaves or the connection must close; routes must outlive the connection.
void serveConnection(boost::asio::ip::tcp::socket socket, const RouteTable& routes);

}  // namespace corvane
