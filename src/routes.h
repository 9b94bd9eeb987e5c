// The route table: the nine request paths bound to the one Database.
#pragma once

#include "market/database.h"
#include "http/http_server.h"

namespace corvane {

// Binds each request path to its handler on db, in table order.
RouteTable bindRoutes(Database& db);

}  // namespace corvane
