// The HTTP server: listener and connections on a pool of threads, with the
// request-routing rules and the process limits it serves under.
#pragma once

#include <cstdint>

#include "system/process_limits.h"
#include "http/request_routing.h"

namespace corvane {

// Serves HTTP/1.0 and 1.1 on every local address at port, on a pool of
// threads, until listening fails; returns only then. A port outside 0 to
// 65535, in use, or not bindable makes listening fail.
void serveHttp(std::int64_t port, const RouteTable& routes);

}  // namespace corvane
