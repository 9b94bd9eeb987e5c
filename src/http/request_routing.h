// The request-routing rules: a request target to its handler, or to the
// server's own 400, 404 and 301 answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_response.h"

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

inline constexpr HttpStatus kBadRequest{400, "Bad Request"};
inline constexpr char kBadRequestBody[] = "400 bad request\n";

// Answers one request target (path and query) into response: the handler of
// its path, 404 for a path outside the table, 301 with a Location header for
// a path not in canonical form, 400 for a target that is no path.
HttpStatus dispatchRequest(const RouteTable& routes, std::string_view target, Response& response);

// Makes response a plain-text answer holding body.
void setPlainAnswer(Response& response, std::string_view body);

}  // namespace corvane
