// The board's command line: --port, --listen, --market, --host and --help.
#include "board_options.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>

#include "text/ascii_case.h"

namespace corvane::board {

namespace {

// Reads a port: decimal digits only, 0 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // Each test catches its own input: "80x" stops before the end, "99999999999" sets ec because it
  // overflows unsigned, and 65536 parses well but is past the last port.
  if (text.empty() || text.front() == '+' || ec != std::errc() || stop != end || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Parses the text without a name lookup: "::1" passes, "localhost" does not.
bool isNumericAddress(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// A DNS name: dot-separated labels of letters, digits and inner hyphens, at
// most 253 bytes; not all digits and dots (that is an address, allowed anyway).
bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  bool letter = false;
  std::size_t start = 0;
  // The bound is <= so that a trailing dot is seen: for "a." the second round starts at 2, equal
  // to the size, finds an empty label and refuses the name. For "board.example" start goes 0, 6,
  // 14 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!isLetter && !(c >= '0' && c <= '9') && c != '-') return false;
      letter = letter || isLetter || c == '-';
    }
    start = end + 1;
  }
  return letter;
}

// Stores value as the option name; false with error set when it is no valid value.
bool applyOption(std::string_view name, std::string_view value, BoardOptions& options, std::string& error) {
  if (name == "--port") {
    const auto port = parsePort(value);
    if (!port) {
      error = "the port must be a number from 0 to 65535, not '" + std::string(value) + "'";
      return false;
    }
    options.port = *port;
    return true;
  }
  if (name == "--listen") {
    if (!isNumericAddress(value)) {
      error = "the listen address must be a numeric IPv4 or IPv6 address, not '" + std::string(value) + "'";
      return false;
    }
    options.listenAddress = std::string(value);
    return true;
  }
  if (name == "--host") {
    if (!isHostName(value)) {
      error = "the host must be a DNS name such as board.example, not '" + std::string(value) + "'";
      return false;
    }
    // Host names add up, where the other options overwrite their earlier value.
    options.hostNames.push_back(asciiLowered(value));
    return true;
  }
  // Reached for "--market" alone, because the caller lets through just the names in takesValue().
  // A name added there without a branch above would have its value read as a market URL.
  auto market = parseMarketUrl(value, error);
  if (market) options.market = std::move(*market);
  // Moving the address out leaves the optional engaged, so this still tells whether the URL
  // parsed. On failure options.market keeps its former value.
  return market.has_value();
}

// Keep this list in step with the branches of applyOption().
bool takesValue(std::string_view name) {
  return name == "--port" || name == "--listen" || name == "--market" || name == "--host";
}

}  // namespace

std::optional<BoardOptions> parseBoardOptions(const std::vector<std::string_view>& args, std::string& error) {
  BoardOptions options;
  std::string ignored;
  // Dereferenced without a test, so kDefaultMarketUrl must be a URL that parseMarketUrl() accepts.
  options.market = *parseMarketUrl(kDefaultMarketUrl, ignored);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      // The remaining arguments are still read, so "--help --bogus" is an error and not a request
      // for help.
      continue;
    }
    // Splits at the first "=", so a value may hold more of them: "--port=80" gives "--port" and
    // "80". Without "=", substr() takes the whole argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (!takesValue(name)) {
      error = arg.substr(0, 1) == "-" ? "unknown option '" + std::string(name) + "'"
                                       : "unexpected argument '" + std::string(arg) + "'";
      return std::nullopt;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      // "--port=" passes on an empty value, which parsePort() then refuses; it does not fall back
      // to the next argument.
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, and skipped by the loop: in "--port
      // --help" the port's value is "--help", which is refused.
      value = args[++i];
    } else {
      error = "the option " + std::string(name) + " needs a value";
      return std::nullopt;
    }
    if (!applyOption(name, value, options, error)) return std::nullopt;
  }
  return options;
}

// The defaults are written out in this text, so a change to kDefaultPort, kDefaultListenAddress or
// kDefaultMarketUrl has to be made here as well.
std::string boardUsage() {
  return "Usage: corvane_board [--port N] [--listen ADDRESS] [--market URL] [--host NAME]...\n"
         "Serves a live board of the Corvane Coin market: a web page that shows every\n"
         "coin's price, stock, change and history since the board started, pushed to the\n"
         "page as the market changes, and a wallet panel.\n"
         "\n"
         "  --port N           the port to serve the board on (default 8080; 0 lets the\n"
         "                     system choose a free port, printed at start)\n"
         "  --listen ADDRESS   the numeric address to listen on (default 127.0.0.1, this\n"
         "                     machine only; 0.0.0.0 or :: serves every network, for a\n"
         "                     screen on another machine)\n"
         "  --market URL       the market service, as http://HOST:PORT\n"
         "                     (default http://127.0.0.1:6666)\n"
         "  --host NAME        a host name the board answers to besides localhost and\n"
         "                     numeric addresses (repeatable), e.g. the name of a proxy\n"
         "                     in front of it; requests for any other name get 421\n"
         "  -h, --help         show this help and exit\n"
         "\n"
         "Open http://127.0.0.1:8080/ in a browser. Exit status: 0 when stopped by a\n"
         "signal, 1 when the port cannot be listened on, 2 for a bad option.\n";
}

}  // namespace corvane::board
