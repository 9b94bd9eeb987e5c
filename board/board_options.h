// The board's command line: --port, --listen, --market, --host and --help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market_url.h"

namespace corvane::board {

inline constexpr std::uint16_t kDefaultPort = 8080;
inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr char kDefaultMarketUrl[] = "http://127.0.0.1:6666";

struct BoardOptions {
  bool help = false;
  std::uint16_t port = kDefaultPort;  // 0: a free port chosen by the system
  std::string listenAddress = kDefaultListenAddress;
  MarketAddress market;
  std::vector<std::string> hostNames;  // --host, in lower case, in the order given
};

// Reads the arguments after the program name. Each option takes its value as
// the next argument or after "="; a later option overrides an earlier one.
// Returns nullopt and writes a one-line reason into error for an unknown
// option, a missing value, a stray argument, a port outside 0 to 65535, an
// address that is no numeric IPv4 or IPv6 address, a bad market URL, or a
// host name that is no DNS name. --host may be given more than once.
std::optional<BoardOptions> parseBoardOptions(const std::vector<std::string_view>& args, std::string& error);

// The --help text.
std::string boardUsage();

}  // namespace corvane::board
