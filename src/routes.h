// The route table: the nine request paths bound to the one Database.
#pragma once

#include "http/request_routing.h"

namespace corvane {

class Database;

// Binds each request path to its handler on db, in table order.
RouteTable bindRoutes(Database& db);

}  // namespace corvane
