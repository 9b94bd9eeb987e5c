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
  response.setHeader("Content-Type", kPlainTextType);
  response.body.assign(body);
}

RoutedTarget routeTarget(std::string_view target) {
  const RequestTarget parts = splitRequestTarget(target);
  RoutedTarget routed;
  std::optional<std::string> path;
  if (!parts.rawPath.empty() && parts.rawPath.front() == '/') path = decodePath(parts.rawPath);
  if (!path) return routed;
  if (!isCanonicalPath(*path)) {
    routed.kind = RoutedTarget::Kind::kRedirect;
    routed.location = encodePath(canonicalPath(*path));
    path.reset();  // a long one need not be held beside its Location
    if (!parts.rawQuery.empty()) {
      routed.location.push_back('?');
      routed.location.append(parts.rawQuery);
    }
    return routed;
  }
  routed.kind = RoutedTarget::Kind::kPath;
  routed.path = std::move(*path);
  routed.rawQuery = parts.rawQuery;
  return routed;
}

HttpStatus dispatchRequest(const RouteTable& routes, std::string_view target, Response& response) {
  RoutedTarget routed = routeTarget(target);
  switch (routed.kind) {
    case RoutedTarget::Kind::kNoPath:
      setPlainAnswer(response, kBadRequestBody);
      return kBadRequest;
    case RoutedTarget::Kind::kRedirect:
      // Three times a long target: moved, never held twice.
      response.takeHeader("Location", std::move(routed.location));
      return {301, "Moved Permanently"};
    case RoutedTarget::Kind::kPath: break;
  }
  const RouteHandler* handler = findRoute(routes, routed.path);
  if (handler == nullptr) {
    setPlainAnswer(response, "404 page not found\n");
    return {404, "Not Found"};
  }
  (*handler)(response, Request{std::move(routed.path), routed.rawQuery});
  return {200, "OK"};
}

}  // namespace corvane
