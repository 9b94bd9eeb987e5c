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

// What a request target (origin or absolute form) asks for, by the rules
// every server here routes by: a decoded path in canonical form with its
// raw query, a permanent redirect to the canonical form (the query kept),
// or nothing that is a path.
struct RoutedTarget {
  enum class Kind { kPath, kRedirect, kNoPath };
  Kind kind = Kind::kNoPath;
  std::string path;           // kPath: percent-decoded
  std::string_view rawQuery;  // kPath: everything after the first "?", undecoded
  std::string location;       // kRedirect: the Location, encoded
};

RoutedTarget routeTarget(std::string_view target);

// Answers one request target (path and query) into response: the handler of
// its path, 404 for a path outside the table, 301 with a Location header for
// a path not in canonical form, 400 for a target that is no path.
HttpStatus dispatchRequest(const RouteTable& routes, std::string_view target, Response& response);

// The media type of the server's own plain-text answers.
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

// Makes response a plain-text answer holding body.
void setPlainAnswer(Response& response, std::string_view body);

}  // namespace corvane
