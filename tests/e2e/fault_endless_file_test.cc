// Files that never end at start-up: a link named like a coin to an endless
// file under /proc gives the failure line and holds at most the coin-file
// limit; the service starts and the other coins load.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "market/failure_messages.h"
#include "support/coin_text.h"
#include "support/http_client.h"
#include "support/market_fixture.h"
#include "support/process_status.h"

namespace corvane::testing {
namespace {

constexpr std::string_view kReadFailureLine = "[!] Failed to read a file!\n";
// The coin-file limit is 16 MiB; the rest is room for sanitizer overhead.
constexpr long long kPeakGrowthBoundKiB = 96 * 1024;

const CoinText kCoins[] = {
    {"ABC", 100, 10, "0123456789abcdef", 1638316800, "first"},
    {"XYZ", -5, 0, "fedcba9876543210", 1638316801, "last"},
};

class FaultEndlessFileTest : public MarketTest {
 protected:
  // The service starts only once the test has placed the files.
  void SetUp() override {
    for (const CoinText& coin : kCoins) ASSERT_TRUE(market_.writeFile(coin.abrv, coinFile(coin)));
  }

  void expectCoinsServed() {
    for (const CoinText& coin : kCoins) {
      EXPECT_EQ(answer("/view_coin", query({{"abrv", coin.abrv}, {"signature", coin.signature}})), coinAnswer(coin));
    }
  }
};

// Between ABC and XYZ: PAGES, as endless as the address space, and MAPS,
// which reports a size of 0 but ends, and is no coin file.
TEST_F(FaultEndlessFileTest, EndlessFileGivesTheFailureLineAndTheOtherCoinsLoad) {
  startServer();
  ASSERT_FALSE(HasFatalFailure());
  const long long plainPeak = statusKiB(server_->pid(), "VmHWM");
  stopServer();

  std::filesystem::create_symlink("/proc/self/pagemap", market_.file("PAGES"));
  std::filesystem::create_symlink("/proc/self/maps", market_.file("MAPS"));
  startServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string output = server_->output();
  EXPECT_EQ(output.substr(0, kReadFailureLine.size()), kReadFailureLine) << output;
  EXPECT_EQ(output.find(kReadFailureLine, kReadFailureLine.size()), std::string::npos) << output;
  const std::string startLine = std::string(kStartLinePrefix) + "0" + std::string(kStartLineSuffix);
  ASSERT_GE(output.size(), startLine.size());
  EXPECT_EQ(output.substr(output.size() - startLine.size()), startLine);
  expectCoinsServed();
  for (const char* name : {"PAGES", "MAPS"}) {
    EXPECT_EQ(answer("/view_coin", query({{"abrv", name}, {"signature", "x"}})), failureBody(kCoinNotInSystem));
  }
  const long long endlessPeak = statusKiB(server_->pid(), "VmHWM");
  ASSERT_GT(plainPeak, 0);
  EXPECT_LE(endlessPeak - plainPeak, kPeakGrowthBoundKiB) << "peak " << endlessPeak << " KiB beside " << plainPeak;
}

}  // namespace
}  // namespace corvane::testing
