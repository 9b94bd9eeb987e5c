// The market's address: reading and checking the http://host:port URL the board relays to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::board {

struct MarketAddress {
  std::string host;        // name or numeric address, IPv6 without brackets
  std::uint16_t port = 0;  // 1 to 65535
  std::string hostHeader;  // the Host header value: host as written, and ":port" when given
  std::string url;         // the URL as given, for messages
};

// Reads text as an http URL naming a host and optionally a port (80 when
// none), with an empty path or "/" and nothing else. Returns nullopt and
// writes the reason into error for anything else: another scheme, user
// information, a port of 0 or above 65535, a path, a query or a fragment.
std::optional<MarketAddress> parseMarketUrl(std::string_view text, std::string& error);

}  // namespace corvane::board
