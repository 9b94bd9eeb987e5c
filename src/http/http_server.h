// The HTTP server: listener and connections on a pool of threads, with the
// request-routing rules and the process limits it serves under.
#pragma once

#include <cstdint>
#include <string>

#include "system/process_limits.h"
#include "http/request_routing.h"

namespace corvane {

// Why the server could not serve: what it could not do ("listen on port 80")
// and the system's reason ("Permission denied").
struct ServeFailure {
  std::string step;
  std::string reason;
};

// Serves HTTP/1.0 and 1.1 on every local address at port, on a pool of
// threads, for good. Returns only when it cannot serve: when listening fails
// (a port outside 0 to 65535, in use, or not permitted) or when a server
// thread cannot start (those already started are stopped first). Memory or
// descriptors too few to set up with throw std::bad_alloc or
// std::system_error, for start-up to report.
[[nodiscard]] ServeFailure serveHttp(std::int64_t port, const RouteTable& routes);

}  // namespace corvane
