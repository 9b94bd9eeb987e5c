// The request-routing rules: 400 for a target that is no path, 301 to the
// canonical form, 404 outside the route table, else the path's handler.
#include "http/request_routing.h"

#include <optional>
#include <utility>

#include "http/request_target.h"

namespace corvane {
namespace {

const RouteHandler* findRoute(const RouteTable& routes, std::string_view path) {
  for (const Route& route : routes) {
    if (route.path == path) return &route.handler;
  }
  return nullptr;
}

}  // namespace

void setPlainAnswer(Response& response, std::string_view body) {
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.body.assign(body);
}

HttpStatus dispatchRequest(const RouteTable& routes, std::string_view target, Response& response) {
  const RequestTarget parts = splitRequestTarget(target);
  std::optional<std::string> path;
  if (!parts.rawPath.empty() && parts.rawPath.front() == '/') path = decodePath(parts.rawPath);
  if (!path) {
    setPlainAnswer(response, kBadRequestBody);
    return kBadRequest;
  }
  if (!isCanonicalPath(*path)) {
    std::string location = encodePath(canonicalPath(*path));
    path.reset();  // a long one need not be held beside its Location
    if (!parts.rawQuery.empty()) {
      location.push_back('?');
      location.append(parts.rawQuery);
    }
    response.setHeader("Location", location);
    return {301, "Moved Permanently"};
  }
  const RouteHandler* handler = findRoute(routes, *path);
  if (handler == nullptr) {
    setPlainAnswer(response, "404 page not found\n");
    return {404, "Not Found"};
  }
  (*handler)(response, Request{std::move(*path), parts.rawQuery});
  return {200, "OK"};
}

}  // namespace corvane
