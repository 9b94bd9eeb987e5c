// Coin files: the six-line format, the names, and writing, removing and reading one.
#include "coins/coin_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sample_coins.h"
#include "working_directory.h"

namespace corvane {
namespace {

using namespace corvane::test;

using namespace std::string_literals;

TEST(CoinFileContent, WritesSixLinesWithoutAFinalLineFeed) {
  // The signature and the timestamp are not passed here; the expected text shows the values that
  // makeCoin() fills in.
  const Coin coin = makeCoin("ABC", -5, 0, "abc");
  EXPECT_EQ(coinFileContent(coin), "ABC\n-5\n0\n0123456789abcdef\n1638316800\nabc");
}

TEST(CoinFileContent, WritesOnlyTheFirst100BytesOfMetadata) {
  // 150 bytes with a change of letter at the limit: a single x in the output would show a cut made
  // too late.
  const std::string metadata = std::string(100, 'm') + std::string(50, 'x');
  const Coin coin = makeCoin("ABC", 1, 2, metadata, -7);
  EXPECT_EQ(coinFileContent(coin), "ABC\n1\n2\n0123456789abcdef\n-7\n" + std::string(100, 'm'));
}

TEST(CoinFileContent, WritesBytesAsHeld) {
  // The s suffix keeps the NUL inside the metadata; a plain literal would end there when turned
  // into a string. Both 64-bit extremes are written in full, although parsing later narrows Value
  // and Amount to 32 bits.
  const Coin coin = makeCoin("\xC3\xA9\xFF", INT64_MIN, INT64_MAX, "a\"b\\c\0d"s);
  EXPECT_EQ(coinFileContent(coin),
            "\xC3\xA9\xFF\n-9223372036854775808\n9223372036854775807\n0123456789abcdef\n1638316800\na\"b\\c\0d"s);
}

// A record as parsed from a file whose fourth line is the given signature.
Coin fileCoin(std::string abrv, std::int64_t value, std::int64_t amount, std::string metadata,
              std::int64_t timestamp = 1638316800, std::string signature = "sig") {
  Coin coin = makeCoin(std::move(abrv), value, amount, std::move(metadata), timestamp);
  // makeCoin() sets a signature of its own, so the one from the file's fourth line has to replace
  // it afterwards.
  coin.Signature = std::move(signature);
  return coin;
}

// One file content and the record it must give; nullopt means that the whole file is rejected.
struct ParseCase {
  const char* name;
  std::string content;
  std::optional<Coin> expected;
};

// Value and Amount are read leniently: text that is no number, an empty line or "7.5" gives 0, and
// numbers out of range are clamped to 32 bits, so 2147483648 becomes 2147483647. The timestamp is
// strict: unless its whole line is a number within 64 bits, the file is rejected. That is why
// carriage returns are kept in text lines but fail the file when one follows the timestamp.
TEST(ParseCoinFile, FollowsTheStartUpScanRules) {
  const std::string longMetadata = std::string(100, 'm') + std::string(50, 'x');
  // The fifth line feed is what makes a sixth line exist. With it, even an empty rest counts as
  // empty metadata; without it, the file has five lines and is rejected. Lines after the sixth are
  // ignored.
  const ParseCase cases[] = {
      {"six lines", "ABC\n400\n10\nsig\n1638316800\nmeta", fileCoin("ABC", 400, 10, "meta")},
      {"five lines", "ABC\n400\n10\nsig\n1638316800", std::nullopt},
      {"four lines", "ABC\n400\n10\nsig", std::nullopt},
      {"empty file", "", std::nullopt},
      {"five lines and a line feed", "ABC\n400\n10\nsig\n1638316800\n", fileCoin("ABC", 400, 10, "")},
      {"line feed after the sixth line", "ABC\n400\n10\nsig\n1638316800\nmeta\n", fileCoin("ABC", 400, 10, "meta")},
      {"more than six lines", "ABC\n400\n10\nsig\n1638316800\nfirst\nsecond\nthird",
       fileCoin("ABC", 400, 10, "first")},
      {"carriage return line ends", "ABC\r\n400\r\n10\r\nsig\r\n1638316800\r\nmeta\r\n", std::nullopt},
      {"carriage returns kept in text lines", "ABC\r\n400\n10\nsig\r\n1638316800\nmeta\r",
       fileCoin("ABC\r", 400, 10, "meta\r", 1638316800, "sig\r")},
      {"value no number", "ABC\nabc\n10\nsig\n1638316800\nmeta", fileCoin("ABC", 0, 10, "meta")},
      {"value empty", "ABC\n\n10\nsig\n1638316800\nmeta", fileCoin("ABC", 0, 10, "meta")},
      {"value with fraction", "ABC\n7.5\n10\nsig\n1638316800\nmeta", fileCoin("ABC", 0, 10, "meta")},
      {"value with plus sign", "ABC\n+7\n10\nsig\n1638316800\nmeta", fileCoin("ABC", 7, 10, "meta")},
      {"value above range", "ABC\n2147483648\n10\nsig\n1638316800\nmeta", fileCoin("ABC", 2147483647, 10, "meta")},
      {"value below range", "ABC\n-99999999999\n10\nsig\n1638316800\nmeta",
       fileCoin("ABC", -2147483648LL, 10, "meta")},
      {"amount no number", "ABC\n400\nten\nsig\n1638316800\nmeta", fileCoin("ABC", 400, 0, "meta")},
      {"amount above range", "ABC\n400\n99999999999x\nsig\n1638316800\nmeta",
       fileCoin("ABC", 400, 2147483647, "meta")},
      {"amount negative", "ABC\n400\n-3\nsig\n1638316800\nmeta", fileCoin("ABC", 400, -3, "meta")},
      {"timestamp with plus sign", "ABC\n1\n2\nsig\n+5\nmeta", fileCoin("ABC", 1, 2, "meta", 5)},
      {"timestamp negative", "ABC\n1\n2\nsig\n-5\nmeta", fileCoin("ABC", 1, 2, "meta", -5)},
      {"timestamp 64-bit maximum", "ABC\n1\n2\nsig\n9223372036854775807\nmeta",
       fileCoin("ABC", 1, 2, "meta", INT64_MAX)},
      {"timestamp 64-bit minimum", "ABC\n1\n2\nsig\n-9223372036854775808\nmeta",
       fileCoin("ABC", 1, 2, "meta", INT64_MIN)},
      {"timestamp trailing letter", "ABC\n1\n2\nsig\n5x\nmeta", std::nullopt},
      {"timestamp of 20 digits", "ABC\n1\n2\nsig\n12345678901234567890\nmeta", std::nullopt},
      {"timestamp one past the maximum", "ABC\n1\n2\nsig\n9223372036854775808\nmeta", std::nullopt},
      {"timestamp empty", "ABC\n1\n2\nsig\n\nmeta", std::nullopt},
      {"timestamp with space", "ABC\n1\n2\nsig\n 5\nmeta", std::nullopt},
      {"empty abbreviation line", "\n1\n2\nsig\n5\nmeta", fileCoin("", 1, 2, "meta", 5)},
      {"all text lines empty", "\n\n\n\n5\n", fileCoin("", 0, 0, "", 5, "")},
      {"metadata over 100 bytes", "ABC\n1\n2\nsig\n5\n" + longMetadata, fileCoin("ABC", 1, 2, std::string(100, 'm'), 5)},
      {"bytes kept as they are", "\xFF\x80\n1\n2\n\0sig\n5\n<\xC3\xA9\0>"s,
       fileCoin("\xFF\x80", 1, 2, "<\xC3\xA9\0>"s, 5, "\0sig"s)},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Coin> parsed = parseCoinFile(c.content);
    EXPECT_EQ(parsed.has_value(), c.expected.has_value());
    // Fields are compared only when both sides hold a record, so a wrong rejection is reported by
    // the check above instead of dereferencing an empty optional.
    if (parsed && c.expected) {
      EXPECT_EQ(fieldsOf(*parsed), fieldsOf(*c.expected));
    }
  }
}

TEST(ParseCoinFile, ReadsBackWhatCoinFileContentWrote) {
  // These records stay within what a file can give back: Value and Amount fit 32 bits, and the
  // metadata has at most 100 bytes and no line feed. Only then must the round trip return equal
  // fields.
  const Coin cases[] = {
      makeCoin("ABC", -5, 0, "abc"),
      makeCoin("XYZ123", 2147483647, -2147483648LL, "", 0),
      makeCoin("FLG", 400, 10, std::string(100, 'z'), -1),
      makeCoin("a b", 1, 1, "<tag> & \"quote\" \xC3\xA9 \xFF", INT64_MAX),
  };
  for (const Coin& coin : cases) {
    SCOPED_TRACE(coin.Abrv);
    const std::optional<Coin> parsed = parseCoinFile(coinFileContent(coin));
    EXPECT_TRUE(parsed.has_value());
    if (parsed) {
      EXPECT_EQ(fieldsOf(*parsed), fieldsOf(coin));
    }
  }
}

// What survives a restart when a record held more than its file keeps.
TEST(ParseCoinFile, ReadsBackOnlyWhatTheFileCanHold) {
  // The file holds 5000000000 in full; the clamping to 2147483647 happens on reading. The line
  // feed in the metadata turns its second half into a seventh line, which the parser drops.
  const Coin traded = makeCoin("ABC", 5000000000, -5000000000, "first line\nsecond line");
  const std::optional<Coin> parsed = parseCoinFile(coinFileContent(traded));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Value, 2147483647);
  EXPECT_EQ(parsed->Amount, -2147483648LL);
  EXPECT_EQ(parsed->Metadata, "first line");
}

TEST(IsCoinFileName, AcceptsOnlyASingleDirectoryEntry) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // Only "." and ".." are special among names of dots, so "..." passes. Length is not judged here:
  // ten letters are accepted, although loadCoin() reads only names of three to six bytes. A
  // carriage return is allowed because lines end at line feeds alone.
  const Case cases[] = {
      {"ABC", true},      {"...", true},     {".ab", true},   {"a b", true},    {"\xC3\xA9\xFF", true},
      {"ABCDEFGHIJ", true}, {"", false},     {".", false},    {"..", false},    {"a/b", false},
      {"/ABC", false},    {"ABC/", false},   {"../x", false}, {"AB\0C"s, false}, {"\0"s, false},
      // A line feed would shift the file's lines: its first line would name another file.
      {"FLG\n\n", false}, {"AB\nC", false},  {"\n", false},   {"ABC\n", false}, {"AB\rC", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isCoinFileName(c.name), c.accepted) << "name: " << c.name;
}

using DumpCoinTest = WorkingDirectoryTest;

TEST_F(DumpCoinTest, WritesTheExactFileAndNothingElse) {
  ASSERT_TRUE(dumpCoin(makeCoin("ABC", -5, 0, "abc")));
  EXPECT_EQ(readFile("ABC"), "ABC\n-5\n0\n0123456789abcdef\n1638316800\nabc");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});  // no temporary file left
}

TEST_F(DumpCoinTest, ReplacesTheWholeFile) {
  // The old content is longer than the new one, so writing over it without cutting the rest would
  // leave a tail of o's.
  writeFile("ABC", std::string(500, 'o'));
  ASSERT_TRUE(dumpCoin(makeCoin("ABC", 1, 2, "new")));
  EXPECT_EQ(readFile("ABC"), "ABC\n1\n2\n0123456789abcdef\n1638316800\nnew");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
}

// A coin file holds the coin's signature, so no other user may read a new one,
// whatever the creation mask lets through.
TEST_F(DumpCoinTest, NewFileGets0600WhateverTheCreationMask) {
  for (const mode_t creationMask : {0, 02, 022, 027, 077}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << creationMask);
    std::error_code ignored;
    // Each mask has to meet a new file, since a replaced one keeps its old permission bits. The
    // error_code form doesn't throw.
    fs::remove("ABC", ignored);
    ScopedUmask mask(creationMask);
    ASSERT_TRUE(dumpCoin(makeCoin("ABC", 1, 1, "m")));
    EXPECT_EQ(permissionsOf("ABC"), 0600u);
  }
}

TEST_F(DumpCoinTest, ReplacedFileKeepsItsPermissionBitsButNoSpecialOnes) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {0600, 0600}, {0640, 0640}, {0755, 0755}, {0604, 0604}, {0644, 0644},
      // Set-user-ID, set-group-ID and sticky bits would now belong to the service's user.
      {04755, 0755}, {02750, 0750}, {01644, 0644}, {07777, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.before);
    writeFile("ABC", "old");
    // The bits are set explicitly because those of a freshly written file depend on the creation
    // mask, and a file left from the previous round has its own.
    ASSERT_EQ(::chmod("ABC", c.before), 0);
    // chmod can succeed and still drop a special bit, such as set-group-ID for a group the caller
    // is not in. This makes sure that the case really starts from the mode it names.
    ASSERT_EQ(permissionsOf("ABC"), c.before);
    // Only the lower nine bits may carry over: 04755 & 0777 is 0755.
    ASSERT_TRUE(dumpCoin(makeCoin("ABC", 1, 1, "m")));
    EXPECT_EQ(permissionsOf("ABC"), c.after);
    EXPECT_EQ(readFile("ABC"), "ABC\n1\n1\n0123456789abcdef\n1638316800\nm");
  }
}

TEST_F(DumpCoinTest, FailsWithoutLeftoversWhenTheNameIsADirectory) {
  fs::create_directory("ABC");
  // The file inside serves as a witness: it must still be there after the failed write, so the
  // directory was neither emptied nor replaced.
  writeFile("ABC/inside", "x");
  EXPECT_FALSE(dumpCoin(makeCoin("ABC", 1, 1, "m")));
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
  EXPECT_TRUE(fs::is_directory("ABC"));
  EXPECT_EQ(entriesOf("ABC"), std::vector<std::string>{"inside"});
}

TEST_F(DumpCoinTest, NamesThatAreNoSingleEntryWriteNothing) {
  // "a" exists so that an unchecked "a/b" would succeed.
  fs::create_directory("a");
  for (const std::string& name : {"../x"s, "a/b"s, ""s, "."s, ".."s, "AB\0C"s, "\0"s, "FLG\n\n"s, "AB\nC"s}) {
    SCOPED_TRACE("name: " + name);
    EXPECT_FALSE(dumpCoin(makeCoin(name, 1, 1, "m")));
    EXPECT_EQ(workEntries(), std::vector<std::string>{"a"});
    EXPECT_TRUE(entriesOf("a").empty());
    // "../x" would land in the directory above the working one, so that level is listed too.
    EXPECT_EQ(rootEntries(), std::vector<std::string>{"work"});
  }
}

using RemoveCoinFileTest = WorkingDirectoryTest;

TEST_F(RemoveCoinFileTest, RemovesOnlyTheNamedFile) {
  writeFile("ABC", "x");
  writeFile("ABD", "y");
  EXPECT_TRUE(removeCoinFile("ABC"));
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABD"});
  EXPECT_FALSE(removeCoinFile("ABC"));  // already gone
}

TEST_F(RemoveCoinFileTest, NamesThatAreNoSingleEntryRemoveNothing) {
  // The bad names point at real files that an unchecked removal would hit: "../x" is this one,
  // "a/b" lies in the directory below, and "AB\0C" would be cut to "AB" by a call that takes a C
  // string.
  writeFile(root_ / "x", "outside");
  fs::create_directory("a");
  writeFile("a/b", "inside a");
  writeFile("AB", "prefix of the NUL name");
  for (const std::string& name : {"../x"s, "a/b"s, ""s, "."s, ".."s, "AB\0C"s}) {
    SCOPED_TRACE("name: " + name);
    EXPECT_FALSE(removeCoinFile(name));
    // The lists compare in order, and "AB" comes before "a" in byte order.
    EXPECT_EQ(workEntries(), (std::vector<std::string>{"AB", "a"}));
    EXPECT_EQ(entriesOf("a"), std::vector<std::string>{"b"});
    EXPECT_EQ(rootEntries(), (std::vector<std::string>{"work", "x"}));
  }
}

using LoadCoinTest = WorkingDirectoryTest;

TEST_F(LoadCoinTest, ReadsNamesOfThreeToSixBytesOnly) {
  // The four files have the same valid content, so only the length of the name decides. The first
  // line says XYZ under each of them: it need not match the file's name for the file to load.
  const std::string content = "XYZ\n1\n2\nsig\n5\nmeta";
  for (const char* name : {"AB", "ABC", "ABCDEF", "ABCDEFG"}) writeFile(name, content);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadCoin("AB").has_value());
  EXPECT_TRUE(loadCoin("ABC").has_value());
  EXPECT_TRUE(loadCoin("ABCDEF").has_value());
  EXPECT_FALSE(loadCoin("ABCDEFG").has_value());
  // A name of the wrong length is passed over without the failure line that an unreadable file
  // gets.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LoadCoinTest, PrintsTheFailureLineForWhatCannotBeRead) {
  fs::create_directory("DIR");
  // The target does not exist, so the link itself is found but can't be opened.
  fs::create_symlink("nowhere", "LNK");
  // Devices and FIFOs are no coin files: one that never ends must not be read.
  fs::create_symlink("/dev/null", "DEV");
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // that way would hang the test instead of failing it. The link to it shows that the type that
  // counts is the target's.
  ASSERT_EQ(::mkfifo("FIFO", 0600), 0);
  fs::create_symlink("FIFO", "TOFIFO");
  // A regular file by its type, of size 0 by its report, and endless.
  fs::create_symlink("/proc/self/pagemap", "PAGES");
  // The names have three to six bytes, so none is passed over for its length before the read is
  // tried.
  for (const char* name : {"DIR", "LNK", "NOFILE", "DEV", "FIFO", "TOFIFO", "PAGES"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadCoin(name).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kReadFailureLine);
  }
}

// A file of six lines whose last line fills it up to the size: one byte more
// than the limit is a file that can't be read.
TEST_F(LoadCoinTest, ReadsFilesUpToTheSizeLimit) {
  // These five lines take 14 bytes, and the sixth is filled with c.size - 14 letters to reach the
  // exact size. The limit must stay well above that, or the subtraction would wrap.
  const std::string lines = "XYZ\n1\n2\nsig\n5\n";
  const struct {
    std::size_t size;
    bool loads;
  } cases[] = {{kMaxCoinFileSize - 1, true}, {kMaxCoinFileSize, true}, {kMaxCoinFileSize + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes");
    writeFile("BIG", lines + std::string(c.size - lines.size(), 'm'));
    testing::internal::CaptureStdout();
    const std::optional<Coin> coin = loadCoin("BIG");
    // The capture is ended before the ASSERT below, which returns from the test on failure and
    // would otherwise leave standard output captured.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.loads ? "" : kReadFailureLine);
    ASSERT_EQ(coin.has_value(), c.loads);
    if (coin) {
      // However large the file, the record keeps only the first 100 bytes of the last line.
      EXPECT_EQ(fieldsOf(*coin), fieldsOf(fileCoin("XYZ", 1, 2, std::string(100, 'm'), 5)));
    }
  }
}

TEST_F(LoadCoinTest, FollowsALinkToARegularFile) {
  writeFile("target", "XYZ\n1\n2\nsig\n5\nmeta");
  fs::create_symlink("target", "LNK");
  const std::optional<Coin> coin = loadCoin("LNK");
  ASSERT_TRUE(coin.has_value());
  // The abbreviation comes from the file's first line, XYZ, and not from the name LNK that was
  // asked for.
  EXPECT_EQ(fieldsOf(*coin), fieldsOf(fileCoin("XYZ", 1, 2, "meta", 5)));
}

TEST_F(LoadCoinTest, PassesOverBadContentSilently) {
  // Five lines without a final line feed: the file can be read but holds no record, so unlike a
  // failed read it prints nothing.
  writeFile("ABC", "ABC\n1\n2\nsig\n5");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadCoin("ABC").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace corvane
