// Which requests the board takes: a Host that names the board (421 for any
// other name, a defence against DNS rebinding) and, for the wallet, a post
// from the board's own origin (403 for another, a defence against
// cross-site request forgery).
#include "request_rules.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "text/ascii_case.h"

namespace corvane::board {
namespace {

bool isPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
           return c >= '0' && c <= '9';
         });
}

bool isIpLiteral(std::string_view host) {
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
  } else {
    boost::asio::ip::make_address_v4(std::string(host), ec);
  }
  return !ec;
}

// host without its ":port"; nullopt when the port is no number.
std::optional<std::string_view> withoutPort(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  const std::size_t bracket = host.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return host;
  if (!isPort(host.substr(colon + 1))) return std::nullopt;
  return host.substr(0, colon);
}

}  // namespace

bool hostAllowed(std::string_view host, const std::vector<std::string>& names) {
  if (host.empty()) return true;
  const auto name = withoutPort(host);
  if (!name || name->empty()) return false;
  if (isIpLiteral(*name) || equalsIgnoringAsciiCase(*name, "localhost")) return true;
  return std::any_of(names.begin(), names.end(), [&](const std::string& allowed) {
    return equalsIgnoringAsciiCase(*name, allowed);
  });
}

bool sameOrigin(std::string_view host, const std::optional<std::string>& origin,
                const std::optional<std::string>& fetchSite) {
  if (fetchSite && *fetchSite != "same-origin" && *fetchSite != "none") return false;
  if (!origin) return true;
  if (host.empty()) return false;
  for (std::string_view scheme : {"http://", "https://"}) {
    const std::string_view text = *origin;
    if (text.size() > scheme.size() && equalsIgnoringAsciiCase(text.substr(0, scheme.size()), scheme) &&
        equalsIgnoringAsciiCase(text.substr(scheme.size()), host)) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane::board
