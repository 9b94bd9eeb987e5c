// Which Host names the board answers to, and which wallet posts count as its own page's.
#include "request_rules.h"

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

// An empty Host passes, as do localhost in any letter case, full IP addresses and the configured
// names, with or without a numeric port. Names must match whole, so neither a prefix nor a closing
// dot will do. "127.1" is no full dotted address, and "::1" needs its brackets.
TEST(RequestRules, HostNamesTheBoardOrIsAnAddress) {
  const std::vector<std::string> names = {"board.example"};
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"", true},
      {"localhost", true},
      {"LocalHost:8080", true},
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"10.1.2.3:1", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"board.example", true},
      {"BOARD.example:443", true},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"board.example.evil", false},
      {"localhost.", false},
      {"127.0.0.1.evil.example", false},
      {"127.1", false},
      {"::1", false},
      {"[::1", false},
      {"[evil.example]", false},
      {"localhost:http", false},
      {"localhost:", false},
      {":8080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(hostAllowed(c.host, names), c.allowed);
  }
  // The same name is refused with an empty list, so the acceptance above came from the list and
  // not from a built-in rule.
  EXPECT_FALSE(hostAllowed("board.example", {}));
}

// An absent header does not count against a post, but each one present must agree: a matching
// Origin with "cross-site" is still refused. The Origin must be http or https followed by exactly
// the Host, so port 8081 fails against 8080.
TEST(RequestRules, WalletPostsComeFromTheBoardsOwnOrigin) {
  using Opt = std::optional<std::string>;
  const struct {
    const char* host;
    // No value means that the header was not sent. That differs from the text "null", which is an
    // Origin that matches no Host.
    Opt origin;
    Opt fetchSite;
    bool same;
  } cases[] = {
      {"127.0.0.1:8080", std::nullopt, std::nullopt, true},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", "same-origin", true},
      {"board.example", "https://board.example", std::nullopt, true},
      {"127.0.0.1:8080", std::nullopt, "none", true},
      {"127.0.0.1:8080", "http://127.0.0.1:8081", std::nullopt, false},
      {"127.0.0.1:8080", "http://evil.example", std::nullopt, false},
      {"127.0.0.1:8080", "null", std::nullopt, false},
      {"127.0.0.1:8080", "http://127.0.0.1:8080.evil.example", std::nullopt, false},
      {"127.0.0.1:8080", "ftp://127.0.0.1:8080", std::nullopt, false},
      {"", "http://127.0.0.1:8080", std::nullopt, false},
      {"127.0.0.1:8080", std::nullopt, "cross-site", false},
      {"127.0.0.1:8080", std::nullopt, "same-site", false},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", "cross-site", false},
  };
  for (const auto& c : cases) {
    // An absent header shows as "-" in the trace.
    SCOPED_TRACE(std::string(c.host) + " " + c.origin.value_or("-") + " " + c.fetchSite.value_or("-"));
    EXPECT_EQ(sameOrigin(c.host, c.origin, c.fetchSite), c.same);
  }
}

}  // namespace
}  // namespace corvane::board
