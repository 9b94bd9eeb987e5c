// End-to-end tests of start-up: what reaches standard output, in which order,
// how the port argument decides where (and whether) the service listens, and
// how a start that fails says why and ends with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/address_space_limit.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/sanitizer_factor.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

constexpr std::string_view kReadFailureLine = "[!] Failed to read a file!\n";
constexpr std::size_t kBannerLines = 36;
constexpr std::size_t kRuleWidth = 75;

// The reason given for a port argument outside 0 to 65535.
constexpr std::string_view kNoSuchPort = "no such TCP port (ports are 0 to 65535)";

std::string cannotListenLine(std::string_view port, std::string_view reason) {
  return "corvane_coin: cannot listen on port " + std::string(port) + ": " + std::string(reason) + "\n";
}

std::string startLine(std::string_view port) {
  return std::string(kStartLinePrefix) + std::string(port) + std::string(kStartLineSuffix);
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// True when the text is drawn only with spaces, the full block and the
// double-line box characters, and is not blank.
bool isBlockLetterDrawing(std::string_view text) {
  static constexpr std::string_view kStrokes[] = {"\u2588", "\u2550", "\u2551", "\u2554",
                                                  "\u2557", "\u255A", "\u255D"};
  bool drawn = false;
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
      continue;
    }
    bool matched = false;
    for (std::string_view stroke : kStrokes) {
      if (text.substr(0, stroke.size()) != stroke) continue;
      text.remove_prefix(stroke.size());
      matched = drawn = true;
      break;
    }
    if (!matched) return false;
  }
  return drawn;
}

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

enum class LineKind { kEmpty, kRule, kLetters, kSubtitle, kText, kItem };

// What each of the 36 banner lines must be, line 1 first.
LineKind bannerLineKind(std::size_t lineNumber) {
  switch (lineNumber) {
    case 1: case 9: case 18: case 22: case 28: case 33: return LineKind::kEmpty;
    case 2: case 17: return LineKind::kRule;
    case 16: return LineKind::kSubtitle;
    case 24: case 25: case 26: case 27: case 30: case 31: case 32: return LineKind::kItem;
    default: return (lineNumber >= 3 && lineNumber <= 15) ? LineKind::kLetters : LineKind::kText;
  }
}

void expectBannerLine(std::size_t lineNumber, const std::string& line) {
  SCOPED_TRACE("banner line " + std::to_string(lineNumber) + ": \"" + line + "\"");
  switch (bannerLineKind(lineNumber)) {
    case LineKind::kEmpty: EXPECT_EQ(line, ""); break;
    case LineKind::kRule: EXPECT_EQ(line, std::string(kRuleWidth, '=')); break;
    case LineKind::kLetters:
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.front(), '\t');
      EXPECT_TRUE(isBlockLetterDrawing(std::string_view(line).substr(1)));
      break;
    case LineKind::kSubtitle:
      EXPECT_EQ(line.rfind("\t \t", 0), 0u);
      EXPECT_NE(lowercase(line).find("market simulator"), std::string::npos);
      break;
    case LineKind::kText:
      EXPECT_FALSE(line.empty());
      EXPECT_NE(line.front(), '\t');
      break;
    case LineKind::kItem: EXPECT_EQ(line.rfind("\t-", 0), 0u); break;
  }
}

// Checks that output is exactly: the failure lines, the banner, a line feed and
// the start line for expectedPort, with nothing before, between or after.
void expectStartOutput(const std::string& output, std::size_t failureLines, std::string_view expectedPort) {
  SCOPED_TRACE("output:\n" + output);
  std::string failures;
  for (std::size_t i = 0; i < failureLines; ++i) failures += kReadFailureLine;
  ASSERT_EQ(output.substr(0, failures.size()), failures);
  const std::string ending = "\n" + startLine(expectedPort);
  ASSERT_GE(output.size(), failures.size() + ending.size());
  ASSERT_EQ(output.substr(output.size() - ending.size()), ending);

  const std::string banner = output.substr(failures.size(), output.size() - failures.size() - ending.size());
  const std::vector<std::string> lines = splitLines(banner);
  ASSERT_EQ(lines.size(), kBannerLines);
  for (std::size_t i = 0; i < lines.size(); ++i) expectBannerLine(i + 1, lines[i]);
  EXPECT_NE((lines[2] + lines[9]).find("\u2588"), std::string::npos) << "the letters use the full block";
  const std::string welcome = lines[18] + " " + lines[19] + " " + lines[20];
  EXPECT_NE(welcome.find("Corvane Coin Market Simulator"), std::string::npos) << welcome;
}

// The lowest port that a user without the right may bind; nullopt when the
// system does not say.
std::optional<int> firstUnprivilegedPort() {
  const std::optional<std::string> text = readFileBytes("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  if (!text) return std::nullopt;
  try {
    return std::stoi(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// True when this process may bind any port: it is root, or holds CAP_NET_BIND_SERVICE.
bool mayBindPrivilegedPorts() {
  constexpr unsigned kNetBindService = 10;
  if (::geteuid() == 0) return true;
  const std::string status = readFileBytes("/proc/self/status").value_or("");
  const std::size_t at = status.find("CapEff:");
  if (at == std::string::npos) return false;
  const unsigned long long effective = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (effective >> kNetBindService) & 1;
}

// A listening TCP socket on 127.0.0.1 at a port the system chose.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The port, or 0 when the socket could not be set up.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class StartupTest : public ::testing::Test {
 protected:
  // Starts the service; expects it to listen and to answer an empty listing.
  void expectServes(ServerProcess& server) {
    ASSERT_TRUE(server.start()) << server.error();
    const HttpResponse listing = get(server.port(), "/list_coins");
    EXPECT_EQ(listing.status, 200) << listing.error;
    EXPECT_EQ(listing.body, "{}\n");
  }

  // Runs the service to its end and returns all it printed on standard
  // output; expects exit status 1 and the one line on standard error that
  // names the port and the reason.
  std::string outputOfFailedListening(ServerProcess& server, std::string_view port, std::string_view reason) {
    EXPECT_TRUE(server.spawn()) << server.error();
    const std::optional<std::string> output = server.readAllOutputUntilExit();
    EXPECT_TRUE(output.has_value()) << server.error();
    EXPECT_EQ(server.waitForExit(), 1);
    EXPECT_EQ(server.errorOutput(), cannotListenLine(port, reason));
    return output.value_or("");
  }

  TempDir market_;
};

TEST_F(StartupTest, ScanFailureLinesComeFirstThenBannerThenStartLine) {
  ASSERT_TRUE(market_.writeFile("ABC", "ABC\n1\n2\n0123456789abcdef\n3\nmeta"));
  for (const char* directory : {"dir", "dirsix", "ab", "abcdefg"}) {
    ASSERT_TRUE(std::filesystem::create_directory(market_.file(directory))) << directory;
  }
  // Links that lead nowhere: only the one with a name of 3 to 6 bytes is read.
  for (const char* link : {"lnk", "ln", "lnklnkl"}) {
    std::filesystem::create_symlink("missing-target", market_.file(link));
  }
  ServerProcess server(market_.path());
  ASSERT_TRUE(server.start()) << server.error();
  // "dir", "dirsix" and "lnk" can't be read; 2- and 7-byte names are never tried.
  expectStartOutput(server.output(), 3, "0");
  const HttpResponse listing = get(server.port(), "/list_coins");
  EXPECT_EQ(listing.body, "{\"ABC\":{\"Abrv\":\"ABC\",\"Value\":1,\"Amount\":2,\"Timestamp\":3}}\n");

  ASSERT_TRUE(server.restart()) << server.error();
  expectStartOutput(server.output(), 3, "0");
}

// A device or a FIFO may never end or never be written to: it is treated as a
// file that can't be read, and start-up goes on at once.
TEST_F(StartupTest, DevicesAndFifosAmongCoinFilesDoNotStallStart) {
  ASSERT_TRUE(market_.writeFile("ABC", "ABC\n1\n2\n0123456789abcdef\n3\nmeta"));
  std::filesystem::create_symlink("/dev/zero", market_.file("ZRO"));
  std::filesystem::create_symlink("/dev/urandom", market_.file("RND"));
  ASSERT_EQ(::mkfifo(market_.file("FIFO").c_str(), 0600), 0);
  ServerProcess server(market_.path());
  ASSERT_TRUE(server.start()) << server.error();
  expectStartOutput(server.output(), 3, "0");
  const HttpResponse listing = get(server.port(), "/list_coins");
  EXPECT_EQ(listing.body, "{\"ABC\":{\"Abrv\":\"ABC\",\"Value\":1,\"Amount\":2,\"Timestamp\":3}}\n");
}

// A write killed between naming its temporary file and renaming it leaves
// that file behind; the next start removes it, and nothing else.
TEST_F(StartupTest, StartRemovesLeftoverTemporaryFilesOnly) {
  const std::string content = "TMP\n1\n2\n0123456789abcdef\n3\nmeta";
  ASSERT_TRUE(market_.writeFile(".coin-0123456789abcdef.tmp", content));
  ASSERT_TRUE(market_.writeFile(".coin-notmine.tmp", content));
  ServerProcess server(market_.path());
  ASSERT_TRUE(server.start()) << server.error();
  expectStartOutput(server.output(), 0, "0");
  EXPECT_EQ(market_.entryNames(), std::vector<std::string>{".coin-notmine.tmp"});
  EXPECT_EQ(get(server.port(), "/list_coins").body, "{}\n");
}

TEST_F(StartupTest, EmptyDirectoryPrintsOnlyBannerAndStartLine) {
  ServerProcess server(market_.path());
  ASSERT_TRUE(server.start()) << server.error();
  expectStartOutput(server.output(), 0, "0");
}

struct PortCase {
  const char* name;
  std::vector<std::string> args;
  std::string_view printedPort;
};

void PrintTo(const PortCase& portCase, std::ostream* out) {
  *out << portCase.name << ": arguments";
  for (const std::string& arg : portCase.args) *out << " \"" << arg << "\"";
}

std::string portCaseName(const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; }

// Arguments that read as port 0: the system chooses a free port.
class PortZeroTest : public StartupTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortZeroTest, ServesOnChosenPortAndPrintsZero) {
  ServerProcess server(market_.path(), GetParam().args);
  expectServes(server);
  expectStartOutput(server.output(), 0, GetParam().printedPort);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PortZeroTest,
    ::testing::Values(PortCase{"Letters", {"abc"}, "0"}, PortCase{"PlusZero", {"+0"}, "0"},
                      PortCase{"MinusZero", {"-0"}, "0"}, PortCase{"Zeros", {"000"}, "0"},
                      PortCase{"TrailingLetter", {"80x"}, "0"}, PortCase{"Empty", {""}, "0"},
                      PortCase{"LeadingSpace", {" 80"}, "0"}, PortCase{"TrailingSpace", {"80 "}, "0"},
                      PortCase{"HexPrefix", {"0x50"}, "0"}, PortCase{"Underscore", {"8_0"}, "0"},
                      PortCase{"TwoSigns", {"+-80"}, "0"}, PortCase{"Point", {"8.0"}, "0"},
                      PortCase{"SignOnly", {"+"}, "0"}, PortCase{"SecondArgumentIgnored", {"0", "70000"}, "0"},
                      PortCase{"FirstArgumentNoNumber", {"x", "70000"}, "0"}),
    portCaseName);

// Arguments that read as a port no socket can have: listening fails at once,
// and the failure line names the port as read.
class PortOutOfRangeTest : public StartupTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortOutOfRangeTest, PrintsNumberAsReadThenSaysWhyAndExitsWithOne) {
  ServerProcess server(market_.path(), GetParam().args);
  expectStartOutput(outputOfFailedListening(server, GetParam().printedPort, kNoSuchPort), 0, GetParam().printedPort);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PortOutOfRangeTest,
    ::testing::Values(PortCase{"JustAbove", {"65536"}, "65536"}, PortCase{"Negative", {"-1"}, "-1"},
                      PortCase{"PlusAndLeadingZeros", {"+070000"}, "70000"},
                      PortCase{"NegativeLeadingZeros", {"-00001"}, "-1"},
                      PortCase{"Int64Max", {"9223372036854775807"}, "9223372036854775807"},
                      PortCase{"Int64MaxPlusOne", {"9223372036854775808"}, "9223372036854775807"},
                      PortCase{"HugePositive", {"99999999999999999999"}, "9223372036854775807"},
                      PortCase{"HugeNegative", {"-99999999999999999999"}, "-9223372036854775808"},
                      PortCase{"OnlyFirstArgumentCounts", {"70000", "0"}, "70000"}),
    portCaseName);

TEST_F(StartupTest, PortInUseSaysSoAfterStartLineAndExitsWithOne) {
  const LoopbackListener taken;
  ASSERT_NE(taken.port(), 0);
  const std::string port = std::to_string(taken.port());
  ServerProcess server(market_.path(), {port});
  expectStartOutput(outputOfFailedListening(server, port, std::strerror(EADDRINUSE)), 0, port);
}

// A port below the first one any user may bind, for a user who may not.
TEST_F(StartupTest, PortNotPermittedSaysSoAfterStartLineAndExitsWithOne) {
  const std::optional<int> unprivileged = firstUnprivilegedPort();
  if (!unprivileged || *unprivileged <= 1) GTEST_SKIP() << "every port may be bound by any user here";
  if (mayBindPrivilegedPorts()) GTEST_SKIP() << "this test runs as root or with CAP_NET_BIND_SERVICE";
  const std::string port = std::to_string(*unprivileged - 1);
  ServerProcess server(market_.path(), {port});
  expectStartOutput(outputOfFailedListening(server, port, std::strerror(EACCES)), 0, port);
}

// From a limit too small to load the program up to one it serves under:
// every run serves, or says why it can't on standard error and ends with
// status 1, never a signal. The edges are searched for, as they move with
// the build and the number of CPUs: just above the loader's (start-up's first
// allocations, the exceptions' own memory) and just below serving (loading
// the market, starting the threads).
TEST_F(StartupTest, UnderAnAddressSpaceLimitServesOrSaysWhyAndExitsWithOne) {
  if (!kAddressSpaceLimitApplies) GTEST_SKIP() << "the sanitizers' shadow memory fills any address-space limit";
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kFine = 8 << 10;
  ServerProcess server(market_.path());
  std::vector<LimitedStart> starts = findLimitEdge(server, 4 * kMiB, 64 * 1024 * kMiB, kMiB / 4, "/list_coins", serves);
  const std::uint64_t serving = smallestLimit(starts, serves);
  ASSERT_NE(serving, 0u) << "the service never served, even under a limit of 64 GiB";
  const std::vector<LimitedStart> loading = findLimitEdge(server, 4 * kMiB, serving, kFine, "/list_coins", ranAtAll);
  const std::uint64_t ran = smallestLimit(loading, ranAtAll);
  const std::vector<LimitedStart> aboveLoader = sweepLimits(server, ran, ran + 32 * kFine, kFine, "/list_coins");
  starts.insert(starts.end(), loading.begin(), loading.end());
  starts.insert(starts.end(), aboveLoader.begin(), aboveLoader.end());
  for (const LimitedStart& start : starts) {
    SCOPED_TRACE("under a limit of " + std::to_string(start.limit / 1024) + " KiB: " + start.what);
    EXPECT_NE(start.kind, LimitedStart::Kind::kBroke);
    if (!ranAtAll(start)) {
      EXPECT_LT(start.limit, ran) << "the program ran under less";
    }
  }
  std::printf("[figure] %zu starts; the program runs from %llu KiB, serves from %llu KiB\n", starts.size(),
              static_cast<unsigned long long>(ran / 1024), static_cast<unsigned long long>(serving / 1024));
}

TEST_F(StartupTest, NoArgumentMeansPort6666) {
  ServerProcess server(market_.path(), {});
  ASSERT_TRUE(server.spawn()) << server.error();
  ASSERT_TRUE(server.waitForStartLine()) << server.error();
  // Another program may hold 6666 on this machine; then the service must say so and end.
  if (server.waitForListeningPort()) {
    EXPECT_EQ(server.port(), 6666);
    EXPECT_EQ(get(server.port(), "/list_coins").body, "{}\n");
  } else {
    EXPECT_EQ(server.waitForExit(), 1) << server.error();
    EXPECT_EQ(server.errorOutput().rfind("corvane_coin: cannot listen on port 6666: ", 0), 0u) << server.errorOutput();
  }
  server.kill();
  expectStartOutput(server.output(), 0, "6666");
}

}  // namespace
}  // namespace corvane::testing
