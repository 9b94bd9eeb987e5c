// The board's command line: accepted forms with the options they give, and
// the rejected ones with their reasons.
#include "board_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

// Builds the label that names a failing row. The brackets show where each argument starts and
// ends, so a leading space stays visible: "--port" and " 80" give "[--port][ 80]". No arguments
// give an empty label.
std::string joined(const std::vector<std::string_view>& args) {
  std::string text;
  for (std::string_view arg : args) text += "[" + std::string(arg) + "]";
  return text;
}

// A row states the expected value of the defaulted options too, so a case also fails when one
// option disturbs another.
struct Accepted {
  std::vector<std::string_view> args;
  std::uint16_t port;
  const char* listen;
  const char* marketHost;
  std::uint16_t marketPort;
  const char* hostHeader;
  bool help;
};

// The row without arguments fixes the defaults. The others show that a value may follow as the
// next argument or after an equals sign, that the last of a repeated option wins (1 then 2 gives
// 2), that leading zeros don't mean octal (0080 is 80), and that the market's host keeps its
// letter case although the scheme may be in capitals.
TEST(BoardOptions, AcceptsConventionalForms) {
  const Accepted cases[] = {
      {{}, 8080, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--port", "9000"}, 9000, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--port=0"}, 0, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--port", "65535"}, 65535, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--port", "0080"}, 80, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--port", "1", "--port", "2"}, 2, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--listen", "0.0.0.0"}, 8080, "0.0.0.0", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--listen=::"}, 8080, "::", "127.0.0.1", 6666, "127.0.0.1:6666", false},
      {{"--market", "http://localhost:7000"}, 8080, "127.0.0.1", "localhost", 7000, "localhost:7000", false},
      {{"--market=HTTP://Market.Example:1/"}, 8080, "127.0.0.1", "Market.Example", 1, "Market.Example:1", false},
      {{"--market", "http://10.0.0.5"}, 8080, "127.0.0.1", "10.0.0.5", 80, "10.0.0.5", false},
      {{"--market", "http://[::1]:6666"}, 8080, "127.0.0.1", "::1", 6666, "[::1]:6666", false},
      {{"--help"}, 8080, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", true},
      {{"--port", "9", "-h"}, 9, "127.0.0.1", "127.0.0.1", 6666, "127.0.0.1:6666", true},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::string error;
    const auto options = parseBoardOptions(c.args, error);
    // Has to be an ASSERT: the checks below dereference the optional, which is empty after a
    // rejection. It ends the test at the first row that isn't accepted.
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->port, c.port);
    EXPECT_EQ(options->listenAddress, c.listen);
    EXPECT_EQ(options->market.host, c.marketHost);
    EXPECT_EQ(options->market.port, c.marketPort);
    EXPECT_EQ(options->market.hostHeader, c.hostHeader);
    EXPECT_EQ(options->help, c.help);
  }
}

// Unlike --port, a repeated --host adds a name instead of replacing the earlier one. The names
// come back in lower case, again unlike the market's host, so Board.Example followed by projector
// gives board.example and projector.
TEST(BoardOptions, HostNamesAreKeptInLowerCaseInOrder) {
  const struct {
    std::vector<std::string_view> args;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {}},
      {{"--host", "board.example"}, {"board.example"}},
      {{"--host=Board.Example", "--host", "projector"}, {"board.example", "projector"}},
      {{"--host", "a-1.b2"}, {"a-1.b2"}},
      {{"--host", std::string_view("x.y.z.w.v.u.t.s.r.q.p.o.n.m.l.k.j.i.h.g.f.e.d.c.b.a")}, {"x.y.z.w.v.u.t.s.r.q.p.o.n.m.l.k.j.i.h.g.f.e.d.c.b.a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::string error;
    const auto options = parseBoardOptions(c.args, error);
    ASSERT_TRUE(options) << error;
    // Comparing whole vectors checks the number and the order of the names as well as their
    // spelling.
    EXPECT_EQ(options->hostNames, c.names);
  }
}

struct Rejected {
  std::vector<std::string_view> args;
  // Only a part of the message, so the wording around it may change. Where the part ends in a
  // quoted value, it also checks that the message repeats the argument as it was given.
  const char* reasonPart;
};

TEST(BoardOptions, RejectsWithAReason) {
  const Rejected cases[] = {
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"-p", "80"}, "unknown option '-p'"},
      {{"8080"}, "unexpected argument '8080'"},
      {{"--port"}, "the option --port needs a value"},
      {{"--market"}, "the option --market needs a value"},
      {{"--port", "65536"}, "from 0 to 65535, not '65536'"},
      {{"--port", "-1"}, "not '-1'"},
      {{"--port", "+80"}, "not '+80'"},
      {{"--port", "80x"}, "not '80x'"},
      {{"--port", " 80"}, "not ' 80'"},
      {{"--port="}, "not ''"},
      {{"--port", "99999999999999999999"}, "from 0 to 65535"},
      {{"--listen", "localhost"}, "numeric IPv4 or IPv6 address, not 'localhost'"},
      {{"--listen", "256.0.0.1"}, "numeric IPv4 or IPv6 address"},
      {{"--market", "https://127.0.0.1:6666"}, "must start with http://"},
      {{"--market", "127.0.0.1:6666"}, "must be written as http://HOST:PORT"},
      {{"--market", "localhost:6666"}, "must start with http://"},
      {{"--market", "ftp://host"}, "must start with http://"},
      {{"--market", "not a url"}, "must be written as http://HOST:PORT"},
      {{"--market", "http://a b"}, "not a valid URL"},
      {{"--market", "http://"}, "names no host"},
      {{"--market", "http:/path"}, "names no host"},
      {{"--market", "http://user:pw@host:1"}, "user name or password"},
      {{"--market", "http://host:0"}, "from 1 to 65535"},
      {{"--market", "http://host:65536"}, "from 1 to 65535"},
      {{"--market", "http://host:"}, "from 1 to 65535"},
      {{"--market", "http://ho%41st:1"}, "percent-encoded"},
      {{"--market", "http://host:1/list_coins"}, "may not have a path"},
      {{"--market", "http://host:1?x=1"}, "may not have a query"},
      {{"--market", "http://host:1#top"}, "may not have a fragment"},
      {{"--market", "http://[v1.x]:1"}, "no IPv4 or IPv6 address or name"},
      {{"--host"}, "the option --host needs a value"},
      {{"--host", ""}, "must be a DNS name such as board.example, not ''"},
      {{"--host", "board.example:8080"}, "not 'board.example:8080'"},
      {{"--host", "127.0.0.1"}, "not '127.0.0.1'"},
      {{"--host", "-board.example"}, "not '-board.example'"},
      {{"--host", "board-.example"}, "not 'board-.example'"},
      {{"--host", "board..example"}, "not 'board..example'"},
      {{"--host", "board.example."}, "not 'board.example.'"},
      {{"--host", "bo_ard"}, "not 'bo_ard'"},
      {{"--host", "http://board"}, "not 'http://board'"},
      {{"--host", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")}, "must be a DNS name"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::string error;
    // An EXPECT, so that a row accepted by mistake doesn't stop the rows after it from being
    // tested.
    EXPECT_FALSE(parseBoardOptions(c.args, error));
    EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  }
}

// The defaults looked for here are those in the first row of AcceptsConventionalForms, so a
// changed default has to be changed in both tests.
TEST(BoardOptions, HelpNamesEveryOptionAndTheDefaults) {
  const std::string usage = boardUsage();
  for (const char* part : {"--port N", "--listen ADDRESS", "--market URL", "--host NAME", "--help", "8080", "127.0.0.1",
                           "http://127.0.0.1:6666"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace corvane::board
