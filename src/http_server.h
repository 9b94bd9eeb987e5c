// The HTTP server: listener, connections, routing, 404 and 301 answers,
// HEAD, request limits and the accept back-off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange.h"

namespace corvane {

using RouteHandler = std::function<void(Response&, const Request&)>;

struct Route {
  std::string path;
  RouteHandler handler;
};

using RouteTable = std::vector<Route>;

struct HttpStatus {
  int code;
  const char* reason;
};

// Answers one request target (path and query) into response: the handler of
// its path, 404 for a path outside the table, 301 with a Location header for
// a path not in canonical form, 400 for a target that is no path.
HttpStatus dispatchRequest(const RouteTable& routes, std::string_view target, Response& response);

// Serves HTTP/1.0 and 1.1 on every local address at port, on a pool of
// threads, until listening fails; returns only then. A port outside 0 to
// 65535, in use, or not bindable makes listening fail.
void serveHttp(std::int64_t port, const RouteTable& routes);

// Raises the soft limit of open files to the hard limit.
void raiseOpenFileLimit();

}  // namespace corvane
