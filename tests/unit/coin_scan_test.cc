// The start-up scan of the coin files in the working directory.
#include "coins/coin_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coins/coin_file.h"
#include "sample_coins.h"
#include "working_directory.h"

namespace corvane {
namespace {

using namespace corvane::test;

using ScanCoinFilesTest = WorkingDirectoryTest;

TEST_F(ScanCoinFilesTest, NeverReadsNamesShorterThanThreeOrLongerThanSix) {
  const std::string content = "ABC\n1\n2\nsig\n5\nmeta";
  writeFile("AB", content);
  writeFile("ABCDEFG", content);
  // Directories print the failure line if read, so these show that they are not.
  fs::create_directory("XY");
  fs::create_directory("XYZWXYZ");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(coins.empty());
}

TEST_F(ScanCoinFilesTest, PrintsOneFailureLinePerUnreadableEntryAndGoesOn) {
  fs::create_directory("DIR");
  fs::create_directory("DIRECT");
  writeFile("OK1", "OK1\n1\n2\nsig\n5\nmeta");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kReadFailureLine) + kReadFailureLine);
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins.count("OK1"), 1u);
}

TEST_F(ScanCoinFilesTest, FilesACoinUnderItsFileName) {
  writeFile("ABC", "XYZ\n400\n10\nsig\n5\nmeta");
  const CoinMap coins = scanCoinFiles();
  ASSERT_EQ(coins.size(), 1u);
  ASSERT_EQ(coins.count("ABC"), 1u);
  EXPECT_EQ(coins.at("ABC").Abrv, "XYZ");
  EXPECT_EQ(coins.at("ABC").Value, 400);
}

TEST_F(ScanCoinFilesTest, KeysComeInAscendingByteOrder) {
  for (const char* name : {"abc", "ABC", "Abc", ".ab", "_zz", "\xC3\xA9x", "012"}) {
    writeFile(name, std::string(name) + "\n1\n2\nsig\n5\nmeta");
  }
  std::vector<std::string> keys;
  for (const auto& [key, coin] : scanCoinFiles()) {
    keys.push_back(key);
    EXPECT_EQ(coin.Abrv, key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{".ab", "012", "ABC", "Abc", "_zz", "abc", "\xC3\xA9x"}));
}

TEST_F(ScanCoinFilesTest, SkipsBadFiles) {
  writeFile("FIV", "FIV\n1\n2\nsig\n5");
  writeFile("CRL", "CRL\r\n1\r\n2\r\nsig\r\n5\r\nmeta\r\n");
  writeFile("GOOD", "GOOD\n1\n2\nsig\n5\nmeta");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins.count("GOOD"), 1u);
}

TEST_F(ScanCoinFilesTest, RemovesOnlyTheWritersLeftoverTemporaryFiles) {
  const std::string content = "TMP\n1\n2\nsig\n5\nmeta";
  writeFile(".coin-0123456789abcdef.tmp", content);
  writeFile(".coin-fedcba9876543210.tmp", content);
  const std::vector<std::string> kept = {
      ".coin-0000000000000000.tmp",   // a directory of that name is no leftover
      ".coin-0123456789ABCDEF.tmp",   // upper-case digits
      ".coin-0123456789abcde.tmp",    // 15 digits
      ".coin-0123456789abcdef.tmp~",  // more after the suffix
      ".coin-0123456789abcdef.txt",   // another suffix
      ".coin-0123456789abcdef0.tmp",  // 17 digits
      ".coin-0123456789abcdeg.tmp",   // no hexadecimal digit
      ".coin-1111111111111111.tmp",   // a link of that name is no leftover either
      "GOOD",
      "coin-0123456789abcdef.tmp",    // no leading dot
      "link-target",
  };
  fs::create_directory(".coin-0000000000000000.tmp");
  fs::create_symlink("link-target", ".coin-1111111111111111.tmp");
  for (const std::string& name : kept) {
    if (!fs::exists(fs::symlink_status(name))) writeFile(name, content);
  }
  writeFile("GOOD", "GOOD\n1\n2\nsig\n5\nmeta");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(workEntries(), kept);
  EXPECT_EQ(readFile("link-target"), content);
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins.count("GOOD"), 1u);
}

// What a write under a name with line feeds once left: its lines are shifted,
// so the fourth line, the signature, was the creation's value text.
TEST_F(ScanCoinFilesTest, NeverReadsNamesHoldingALineFeed) {
  writeFile("FLG\n\n", "FLG\n\n\n31337\n1\n0123456789abcdef\n1638316800\nx");
  fs::create_directory("AB\nC");  // would print the failure line if read
  writeFile("FLG", "FLG\n7\n3\nfedcba9876543210\n5\nrestricted");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(coins.size(), 1u);
  ASSERT_EQ(coins.count("FLG"), 1u);
  EXPECT_EQ(coins.at("FLG").Signature, "fedcba9876543210");
}

TEST_F(ScanCoinFilesTest, LoadsWhatDumpCoinWrote) {
  const Coin written[] = {makeCoin("ABC", -5, 0, "abc"), makeCoin("FLG", 400, 10, "restricted")};
  for (const Coin& coin : written) ASSERT_TRUE(dumpCoin(coin));
  const CoinMap coins = scanCoinFiles();
  ASSERT_EQ(coins.size(), 2u);
  for (const Coin& coin : written) {
    SCOPED_TRACE(coin.Abrv);
    ASSERT_EQ(coins.count(coin.Abrv), 1u);
    EXPECT_EQ(fieldsOf(coins.at(coin.Abrv)), fieldsOf(coin));
  }
}

TEST_F(ScanCoinFilesTest, EmptyDirectoryGivesNoCoins) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(scanCoinFiles().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A market large enough to be read on several threads: every coin loads under
// its own name, and each unreadable entry, wherever its thread, prints one line.
TEST_F(ScanCoinFilesTest, LargeMarketLoadsTheSameOnSeveralThreads) {
  constexpr std::size_t kEntries = 3 * kNamesPerScanThread + 50;
  std::size_t unreadable = 0;
  CoinMap expected;
  for (std::size_t i = 0; i < kEntries; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "C%05zu", i);
    if (i % 1000 == 500) {
      fs::create_directory(name);
      ++unreadable;
    } else if (i % 1000 == 250) {
      writeFile(name, std::string(name) + "\n1\n2\nsig\n5");  // five lines: passed over silently
    } else {
      const Coin coin = makeCoin(name, static_cast<std::int64_t>(i), -static_cast<std::int64_t>(i), "m" + std::to_string(i),
                                 static_cast<std::int64_t>(i) * 3);
      writeFile(name, coinFileContent(coin));
      expected.emplace(name, coin);
    }
  }
  const std::string failureLines = [&] {
    std::string lines;
    for (std::size_t i = 0; i < unreadable; ++i) lines += kReadFailureLine;
    return lines;
  }();
  for (const std::size_t threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(testing::Message() << "up to " << threads << " threads");
    testing::internal::CaptureStdout();
    const CoinMap coins = scanCoinFiles(threads);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), failureLines);
    ASSERT_EQ(coins.size(), expected.size());
    for (const auto& [key, coin] : expected) {
      const auto found = coins.find(key);
      ASSERT_NE(found, coins.end()) << key;
      EXPECT_EQ(fieldsOf(found->second), fieldsOf(coin)) << key;
    }
  }
}

}  // namespace
}  // namespace corvane
