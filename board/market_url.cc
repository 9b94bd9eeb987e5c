// The market's address: reading and checking the http://host:port URL the board relays to.
#include "market_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace corvane::board {
namespace urls = boost::urls;

namespace {

// The reason url cannot name the market, or "" when it can.
std::string_view refusal(const urls::url_view& url) {
  if (url.scheme_id() != urls::scheme::http) return "the market URL must start with http:// (https is not supported)";
  if (!url.has_authority() || url.encoded_host().empty()) return "the market URL names no host";
  if (url.has_userinfo()) return "the market URL may not hold a user name or password";
  // The host is later copied in its encoded form, so an escape would end up undecoded in both the
  // connection's host name and the Host header.
  if (url.encoded_host().find('%') != urls::pct_string_view::npos) return "the market URL's host may not be percent-encoded";
  if (url.host_type() == urls::host_type::ipvfuture) return "the market URL's host is no IPv4 or IPv6 address or name";
  if (url.has_port() && url.port_number() == 0) return "the market URL's port must be a number from 1 to 65535";
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return "the market URL may not have a path";
  if (url.has_query()) return "the market URL may not have a query";
  if (url.has_fragment()) return "the market URL may not have a fragment";
  return {};
}

}  // namespace

std::optional<MarketAddress> parseMarketUrl(std::string_view text, std::string& error) {
  const auto parsed = urls::parse_uri(text);
  if (!parsed) {
    error = text.find("://") == std::string_view::npos ? "the market URL must be written as http://HOST:PORT"
                                                        : "the market URL is not a valid URL";
    return std::nullopt;
  }
  // The view points into text, so everything kept in address is copied out as a string.
  const urls::url_view& url = *parsed;
  if (const std::string_view reason = refusal(url); !reason.empty()) {
    error = reason;
    return std::nullopt;
  }
  MarketAddress address;
  address.host = url.host_type() == urls::host_type::ipv6 ? url.host_ipv6_address().to_string()
                                                          : std::string(url.encoded_host());
  address.port = url.has_port() ? url.port_number() : 80;
  address.hostHeader = std::string(url.encoded_host_and_port());
  address.url = std::string(text);
  return address;
}

}  // namespace corvane::board
