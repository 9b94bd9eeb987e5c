// The coin record: its file format, JSON form, signature, and the coin files
// that the store writes, removes and scans in the working directory.
#include "coin_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "json_writer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Pins a coin record's file text, JSON text and scan rules to literal expected bytes, so that a
// change of format shows up as a failed comparison. The first tests work on values in memory:
// makeCoin builds records with a fixed signature, and fieldsOf turns them into tuples that can be
// compared whole. The later ones derive from WorkingDirectoryTest, which moves the process into a
// new directory before each test and back afterwards, because the store takes bare names relative
// to the current directory. The current directory, the umask and the captured stdout belong to the
// whole process, so these tests must not run in parallel threads.
constexpr char kReadFailureLine[] = "[!] Failed to read a file!\n";
// Has the form that generateSignature is expected to give, 16 lowercase hex digits, but stays
// constant so that expected files and JSON can be spelled out in full.
constexpr char kSignature[] = "0123456789abcdef";

// Fills the fields directly instead of calling NewCoin, which would bring in a changing signature
// and the clock. Metadata is not cut here, so a test can hand over more than 100 bytes and see who
// applies the limit.
Coin makeCoin(std::string abrv, std::int64_t value, std::int64_t amount, std::string metadata,
              std::int64_t timestamp = 1638316800) {
  Coin coin;
  coin.Abrv = std::move(abrv);
  coin.Value = value;
  coin.Amount = amount;
  coin.Signature = kSignature;
  coin.Timestamp = timestamp;
  coin.Metadata = std::move(metadata);
  return coin;
}

// The six fields as one comparable, printable value.
auto fieldsOf(const Coin& coin) {
  // make_tuple copies the fields, so the result stays valid after the coin is gone. A field added
  // to Coin has to be added here too, or the comparisons will not notice a difference in it.
  return std::make_tuple(coin.Abrv, coin.Value, coin.Amount, coin.Signature, coin.Timestamp, coin.Metadata);
}

// An empty text passes as well, because no character outside the set is found; callers therefore
// check the length separately.
bool isLowercaseHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string coinJson(const Coin& coin, SignatureView view) {
  std::string out;
  // The writer is bound to out, so the text of the object is collected there and can be returned
  // once writeCoinJson is done.
  JsonWriter json(out);
  writeCoinJson(json, coin, view);
  return out;
}

// ---------------------------------------------------------------------------
// The coin file format.

TEST(CoinFileContent, WritesSixLinesWithoutAFinalLineFeed) {
  // Six lines take five line feeds, and the text ends right after the metadata. The negative value
  // and the zero amount show that both are written as plain decimal numbers.
  const Coin coin = makeCoin("ABC", -5, 0, "abc");
  EXPECT_EQ(coinFileContent(coin), "ABC\n-5\n0\n0123456789abcdef\n1638316800\nabc");
}

TEST(CoinFileContent, WritesOnlyTheFirst100BytesOfMetadata) {
  // The two letters mark the limit: of these 150 bytes only the 100 'm' may appear, so a single
  // 'x' in the output would mean a cut in the wrong place.
  const std::string metadata = std::string(100, 'm') + std::string(50, 'x');
  const Coin coin = makeCoin("ABC", 1, 2, metadata, -7);
  EXPECT_EQ(coinFileContent(coin), "ABC\n1\n2\n0123456789abcdef\n-7\n" + std::string(100, 'm'));
}

TEST(CoinFileContent, WritesBytesAsHeld) {
  // The s suffix keeps the NUL inside the string; a plain literal would end at it and lose the
  // 'd'. Quote, backslash and non-UTF-8 bytes must come out unescaped, and the numbers at the full
  // 64-bit limits, although parsing later narrows value and amount.
  const Coin coin = makeCoin("\xC3\xA9\xFF", INT64_MIN, INT64_MAX, "a\"b\\c\0d"s);
  EXPECT_EQ(coinFileContent(coin),
            "\xC3\xA9\xFF\n-9223372036854775808\n9223372036854775807\n0123456789abcdef\n1638316800\na\"b\\c\0d"s);
}

// A record as parsed from a file whose fourth line is the given signature.
Coin fileCoin(std::string abrv, std::int64_t value, std::int64_t amount, std::string metadata,
              std::int64_t timestamp = 1638316800, std::string signature = "sig") {
  // makeCoin sets the fixed signature first; the next line replaces it with the fourth line of the
  // parsed text.
  Coin coin = makeCoin(std::move(abrv), value, amount, std::move(metadata), timestamp);
  coin.Signature = std::move(signature);
  return coin;
}

// An empty expected means that the whole content must be refused. content is a std::string rather
// than a pointer so that a case can hold NUL bytes.
struct ParseCase {
  const char* name;
  std::string content;
  std::optional<Coin> expected;
};

// Value and amount are read leniently, the timestamp strictly. For the first two, text that is no
// whole number gives 0, so "7.5" is 0 and not 7, while a number out of range gives the nearest
// 32-bit limit, even in "99999999999x". A timestamp that is empty, has a space or a trailing
// letter, or leaves the 64-bit range refuses the whole record.
TEST(ParseCoinFile, FollowsTheStartUpScanRules) {
  const std::string longMetadata = std::string(100, 'm') + std::string(50, 'x');
  // The fifth line feed decides whether a sixth line exists: without it the record is refused,
  // with it the metadata may be empty. Lines after the sixth are dropped. A carriage return is an
  // ordinary byte, kept in the text lines, but it spoils the timestamp, which is why a file with
  // carriage return line ends is refused.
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
    // The check above does not stop the test, so this guard keeps an empty optional from being
    // dereferenced and lets the remaining cases run.
    if (parsed && c.expected) {
      EXPECT_EQ(fieldsOf(*parsed), fieldsOf(*c.expected));
    }
  }
}

TEST(ParseCoinFile, ReadsBackWhatCoinFileContentWrote) {
  // Each record stays within what a file can carry: value and amount inside the 32-bit range, at
  // most 100 bytes of metadata, and no line feed in a text field. Only under these conditions does
  // the round trip return equal fields.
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
  // 5000000000 is written in full but read back as 2147483647, the 32-bit limit. The line feed in
  // the metadata starts a seventh line, which the parser drops.
  const Coin traded = makeCoin("ABC", 5000000000, -5000000000, "first line\nsecond line");
  const std::optional<Coin> parsed = parseCoinFile(coinFileContent(traded));
  // Has to be an ASSERT, since the lines below reach into the optional.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Value, 2147483647);
  EXPECT_EQ(parsed->Amount, -2147483648LL);
  EXPECT_EQ(parsed->Metadata, "first line");
}

// Length is not judged here, as the accepted ten-byte name shows; the limit of three to six bytes
// belongs to loading and scanning. A carriage return is allowed because it does not end a line for
// the parser.
TEST(IsCoinFileName, AcceptsOnlyASingleDirectoryEntry) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The names with a NUL need the s suffix to keep their full length. Passed on as a C string,
  // "AB\0C" would end at the NUL and mean the file "AB".
  const Case cases[] = {
      {"ABC", true},      {"...", true},     {".ab", true},   {"a b", true},    {"\xC3\xA9\xFF", true},
      {"ABCDEFGHIJ", true}, {"", false},     {".", false},    {"..", false},    {"a/b", false},
      {"/ABC", false},    {"ABC/", false},   {"../x", false}, {"AB\0C"s, false}, {"\0"s, false},
      // A line feed would shift the file's lines: its first line would name another file.
      {"FLG\n\n", false}, {"AB\nC", false},  {"\n", false},   {"ABC\n", false}, {"AB\rC", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isCoinFileName(c.name), c.accepted) << "name: " << c.name;
}

// ---------------------------------------------------------------------------
// The JSON forms.

TEST(WriteCoinJson, WritesTheSixFieldsInOrder) {
  const Coin coin = makeCoin("ABC", -5, 0, "<b>&");
  EXPECT_EQ(coinJson(coin, SignatureView::kShown),
            "{\"Abrv\":\"ABC\",\"Value\":-5,\"Amount\":0,\"Signature\":\"0123456789abcdef\","
            "\"Timestamp\":1638316800,\"Metadata\":\"\\u003cb\\u003e\\u0026\"}");
}

// The key stays and only its text is emptied, so a reader finds the same six keys in both views.
TEST(WriteCoinJson, WithheldSignatureIsEmpty) {
  const Coin coin = makeCoin("ABC", 420, 8, "meta");
  EXPECT_EQ(coinJson(coin, SignatureView::kWithheld),
            "{\"Abrv\":\"ABC\",\"Value\":420,\"Amount\":8,\"Signature\":\"\","
            "\"Timestamp\":1638316800,\"Metadata\":\"meta\"}");
}

TEST(AppendListingJson, ListsThePublicViewOfEachCoinInKeyOrder) {
  CoinMap coins;
  // Inserted in reverse, yet "ABC" must come first because upper-case letters have lower byte
  // values. Its record carries a different abbreviation, which shows that the outer key comes from
  // the map and not from the coin.
  coins.emplace("abc", makeCoin("abc", 1, 2, "secret"));
  coins.emplace("ABC", makeCoin("X<Y", -5, 0, "secret"));
  // The existing text must survive, since the listing is appended and does not replace the string.
  // Signature and metadata are missing from the expected text, keys included.
  std::string out = "prefix";
  appendListingJson(out, coins);
  EXPECT_EQ(out,
            "prefix{\"ABC\":{\"Abrv\":\"X\\u003cY\",\"Value\":-5,\"Amount\":0,\"Timestamp\":1638316800},"
            "\"abc\":{\"Abrv\":\"abc\",\"Value\":1,\"Amount\":2,\"Timestamp\":1638316800}}");
}

TEST(AppendListingJson, EmptyMarketIsAnEmptyObject) {
  std::string out;
  appendListingJson(out, CoinMap{});
  EXPECT_EQ(out, "{}");
}

TEST(AppendListingJson, GrowsPastItsFirstGuessForLongTexts) {
  // Coins loaded from files can have first lines of any length, all escaped.
  CoinMap coins;
  std::string expected = "{";
  std::string escaped;
  // Each '<' grows from one byte to six, so one abbreviation takes 1800 bytes and the 50 coins
  // together more than 90000.
  for (int i = 0; i < 300; ++i) escaped += "\\u003c";
  for (int i = 0; i < 50; ++i) {
    // Starting at 100 gives every key the same length, K100 to K149, so the byte order of the map
    // equals the order of this loop.
    const std::string key = "K" + std::to_string(100 + i);
    coins.emplace(key, makeCoin(std::string(300, '<'), i, i, "m"));
    if (i > 0) expected += ",";
    expected += "\"" + key + "\":{\"Abrv\":\"" + escaped + "\",\"Value\":" + std::to_string(i) +
                ",\"Amount\":" + std::to_string(i) + ",\"Timestamp\":1638316800}";
  }
  expected += "}";
  std::string out;
  appendListingJson(out, coins);
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// Signatures and new records.

TEST(SignatureMatches, OnlyTheExactBytesMatch) {
  struct Case {
    std::string given;
    bool matches;
  };
  // Each wrong entry differs from the signature in one way: the case of the last digit, the first
  // digit, one byte fewer, one byte more, nothing at all, or an added NUL that counts as a 17th
  // byte.
  const Case cases[] = {
      {kSignature, true},
      {"0123456789abcdeF", false},
      {"1123456789abcdef", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"", false},
      {"0123456789abcdef\0"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(signatureMatches(c.given, kSignature), c.matches) << "given: " << c.given;
  // Two empty texts are equal, so the function itself does not turn down an empty signature.
  EXPECT_TRUE(signatureMatches("", ""));
}

TEST(GenerateSignature, GivesSixteenLowercaseHexDigits) {
  // Repeated because a missing zero in front would not show every time: a random 64-bit number
  // printed without padding is shorter than 16 digits in about one call of 16.
  for (int i = 0; i < 50; ++i) {
    const std::string signature = generateSignature();
    EXPECT_EQ(signature.size(), 16u) << signature;
    EXPECT_TRUE(isLowercaseHex(signature)) << signature;
  }
}

TEST(GenerateSignature, ManyCallsAreAllDistinct) {
  // 2000 calls make about two million pairs. Among 2^64 equally likely values a repeat by chance
  // is practically excluded, so one would point to the generator.
  constexpr int kCount = 2000;
  std::set<std::string> seen;
  // The set drops repeats, so its size falls below kCount as soon as two signatures are equal.
  for (int i = 0; i < kCount; ++i) seen.insert(generateSignature());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
}

TEST(NewCoin, MakesAFreshRecord) {
  // The clock is read before and after the call, as the exact timestamp cannot be known. The
  // bounds are inclusive because all three readings can fall into the same second.
  const std::time_t before = std::time(nullptr);
  const Coin coin = NewCoin("ABC", "meta", -5, INT64_MAX);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(coin.Abrv, "ABC");
  EXPECT_EQ(coin.Value, -5);
  // The largest 64-bit amount must stay whole in memory; the 32-bit limit applies only when a file
  // is parsed.
  EXPECT_EQ(coin.Amount, INT64_MAX);
  EXPECT_EQ(coin.Metadata, "meta");
  EXPECT_EQ(coin.Signature.size(), 16u);
  EXPECT_TRUE(isLowercaseHex(coin.Signature)) << coin.Signature;
  EXPECT_GE(coin.Timestamp, static_cast<std::int64_t>(before));
  EXPECT_LE(coin.Timestamp, static_cast<std::int64_t>(after));
}

TEST(NewCoin, KeepsTheFirst100BytesOfMetadata) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  // The lengths 99, 100 and 101 surround the limit, where an error by one would show.
  const Case cases[] = {{0, 0}, {99, 99}, {100, 100}, {101, 100}, {150, 100}};
  for (const Case& c : cases) {
    std::string metadata;
    // The running alphabet tells which bytes were kept: of 150 bytes, the first 100 start with
    // 'a', whereas the last 100 would start with 'y'.
    for (std::size_t i = 0; i < c.length; ++i) metadata.push_back(static_cast<char>('a' + i % 26));
    const Coin coin = NewCoin("ABC", metadata, 1, 1);
    EXPECT_EQ(coin.Metadata, metadata.substr(0, c.kept)) << "metadata length: " << c.length;
  }
}

TEST(NewCoin, SignaturesDifferForTheSameInput) {
  // All arguments are equal, so a signature computed from them alone would fail here.
  EXPECT_NE(NewCoin("ABC", "same metadata", 1, 1).Signature, NewCoin("ABC", "same metadata", 1, 1).Signature);
}

// ---------------------------------------------------------------------------
// Coin files in the working directory.

// Runs a test inside a fresh directory "work" of its own temporary directory,
// so that a write that escapes the working directory shows up beside it.
class WorkingDirectoryTest : public testing::Test {
 protected:
  // The old directory is stored before anything is created, and the change of directory comes
  // last. If an ASSERT fails here, GoogleTest skips the test body but still runs TearDown, which
  // tells from the two members how far the setup got.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    savedDirectory_ = cwd;
    // mkdtemp replaces the six X in place, so it needs a writable string and leaves the final path
    // in it.
    std::string pattern = (fs::temp_directory_path() / "coin_store_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Set only after mkdtemp has succeeded, so TearDown removes nothing but a directory made here.
    root_ = pattern;
    fs::create_directory(root_ / "work");
    ASSERT_EQ(::chdir((root_ / "work").c_str()), 0);
  }

  void TearDown() override {
    // Leaves the temporary directory before it is deleted; otherwise the process would stay in a
    // directory that no longer exists, and the next getcwd would fail.
    if (!savedDirectory_.empty()) {
      EXPECT_EQ(::chdir(savedDirectory_.c_str()), 0);
    }
    if (!root_.empty()) {
      // With an error code remove_all reports trouble instead of throwing, so a failed clean-up
      // does not fail the test.
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }

  // Names in a directory, in ascending byte order.
  static std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    // The iterator gives entries in no specified order, so they are sorted to be comparable with a
    // fixed list. It leaves out "." and "..".
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::vector<std::string> workEntries() { return entriesOf("."); }
  std::vector<std::string> rootEntries() const { return entriesOf(root_); }

  // Creates files without going through the store, so reading is tested apart from writing. Binary
  // mode keeps the bytes as given. The ASSERT leaves only this helper, not the calling test.
  static void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(file.good()) << path;
  }

  // A file that cannot be opened yields an empty string rather than a failure, which the
  // comparison with the expected content then reports.
  static std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static mode_t permissionsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits but keeps set-user-ID, set-group-ID and sticky next to the nine
    // permission bits, so a test can see whether those were cleared.
    return info.st_mode & 07777;
  }

  fs::path root_;

 private:
  std::string savedDirectory_;
};

// Sets the file-creation mask for one scope.
class ScopedUmask {
 public:
  // umask returns the previous mask while setting the new one, so a single call does both. The
  // destructor puts it back even when an ASSERT leaves the test early.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  // A copy would restore the mask a second time, possibly after another scope had changed it.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

using DumpCoinTest = WorkingDirectoryTest;

TEST_F(DumpCoinTest, WritesTheExactFileAndNothingElse) {
  ASSERT_TRUE(dumpCoin(makeCoin("ABC", -5, 0, "abc")));
  EXPECT_EQ(readFile("ABC"), "ABC\n-5\n0\n0123456789abcdef\n1638316800\nabc");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});  // no temporary file left
}

TEST_F(DumpCoinTest, ReplacesTheWholeFile) {
  // The old content is longer than the new, so writing over it without cutting the rest would
  // leave a tail of 'o'.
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
    // A replaced file keeps its permissions, so without this removal only the first pass would
    // test a new file.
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
  // The expected mode is the old one with only its nine permission bits, for example 04755 & 0777
  // = 0755.
  const Case cases[] = {
      {0600, 0600}, {0640, 0640}, {0755, 0755}, {0604, 0604}, {0644, 0644},
      // Set-user-ID, set-group-ID and sticky bits would now belong to the service's user.
      {04755, 0755}, {02750, 0750}, {01644, 0644}, {07777, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.before);
    writeFile("ABC", "old");
    ASSERT_EQ(::chmod("ABC", c.before), 0);
    // chmod may succeed and still drop the set-group-ID bit when the caller is not in the file's
    // group, so the starting mode is confirmed before the store is tested.
    ASSERT_EQ(permissionsOf("ABC"), c.before);
    ASSERT_TRUE(dumpCoin(makeCoin("ABC", 1, 1, "m")));
    EXPECT_EQ(permissionsOf("ABC"), c.after);
    EXPECT_EQ(readFile("ABC"), "ABC\n1\n1\n0123456789abcdef\n1638316800\nm");
  }
}

TEST_F(DumpCoinTest, FailsWithoutLeftoversWhenTheNameIsADirectory) {
  fs::create_directory("ABC");
  // The file inside gives the directory content that must still be there after the failed write.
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
    // "../x" would land in root_, beside "work", so the parent directory is checked as well as the
    // working directory and "a".
    EXPECT_EQ(rootEntries(), std::vector<std::string>{"work"});
  }
}

using RemoveCoinFileTest = WorkingDirectoryTest;

TEST_F(RemoveCoinFileTest, RemovesOnlyTheNamedFile) {
  writeFile("ABC", "x");
  writeFile("ABD", "y");
  EXPECT_TRUE(removeCoinFile("ABC"));
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABD"});
  // Removing a file that does not exist is reported as false and does no harm to the neighbour.
  EXPECT_FALSE(removeCoinFile("ABC"));  // already gone
}

TEST_F(RemoveCoinFileTest, NamesThatAreNoSingleEntryRemoveNothing) {
  // For "../x", "a/b" and the NUL name, which a C string would shorten to "AB", a real file is put
  // in place, so a missing name check would delete something visible.
  writeFile(root_ / "x", "outside");
  fs::create_directory("a");
  writeFile("a/b", "inside a");
  writeFile("AB", "prefix of the NUL name");
  for (const std::string& name : {"../x"s, "a/b"s, ""s, "."s, ".."s, "AB\0C"s}) {
    SCOPED_TRACE("name: " + name);
    EXPECT_FALSE(removeCoinFile(name));
    EXPECT_EQ(workEntries(), (std::vector<std::string>{"AB", "a"}));
    EXPECT_EQ(entriesOf("a"), std::vector<std::string>{"b"});
    EXPECT_EQ(rootEntries(), (std::vector<std::string>{"work", "x"}));
  }
}

using LoadCoinTest = WorkingDirectoryTest;

TEST_F(LoadCoinTest, ReadsNamesOfThreeToSixBytesOnly) {
  const std::string content = "XYZ\n1\n2\nsig\n5\nmeta";
  // All four files hold the same valid record, so only the length of the name can make the
  // difference: 2 and 7 bytes are refused, 3 and 6 are read.
  for (const char* name : {"AB", "ABC", "ABCDEF", "ABCDEFG"}) writeFile(name, content);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadCoin("AB").has_value());
  EXPECT_TRUE(loadCoin("ABC").has_value());
  EXPECT_TRUE(loadCoin("ABCDEF").has_value());
  EXPECT_FALSE(loadCoin("ABCDEFG").has_value());
  // A name of the wrong length is passed over without the failure line, unlike a name that fits
  // but cannot be read.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LoadCoinTest, PrintsTheFailureLineForWhatCannotBeRead) {
  fs::create_directory("DIR");
  fs::create_symlink("nowhere", "LNK");
  // Devices and FIFOs are no coin files: one that never ends must not be read.
  fs::create_symlink("/dev/null", "DEV");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a loader
  // that simply opened it would hang this test.
  ASSERT_EQ(::mkfifo("FIFO", 0600), 0);
  fs::create_symlink("FIFO", "TOFIFO");
  // Every name has three to six bytes, so none is passed over for its length and each must produce
  // exactly one failure line.
  for (const char* name : {"DIR", "LNK", "NOFILE", "DEV", "FIFO", "TOFIFO"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadCoin(name).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kReadFailureLine);
  }
}

TEST_F(LoadCoinTest, FollowsALinkToARegularFile) {
  writeFile("target", "XYZ\n1\n2\nsig\n5\nmeta");
  // What counts is where the link leads: a regular file is read through it, while the previous
  // test expects failure for links to a device, a FIFO or nothing.
  fs::create_symlink("target", "LNK");
  const std::optional<Coin> coin = loadCoin("LNK");
  ASSERT_TRUE(coin.has_value());
  EXPECT_EQ(fieldsOf(*coin), fieldsOf(fileCoin("XYZ", 1, 2, "meta", 5)));
}

TEST_F(LoadCoinTest, PassesOverBadContentSilently) {
  // Five lines without a final line feed make no record. The file itself can be read, so no
  // failure line is printed.
  writeFile("ABC", "ABC\n1\n2\nsig\n5");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadCoin("ABC").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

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
  // Both directory names are within the length limits, so each gives one line. The lines are
  // identical, so the order of the scan does not matter.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kReadFailureLine) + kReadFailureLine);
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins.count("OK1"), 1u);
}

TEST_F(ScanCoinFilesTest, FilesACoinUnderItsFileName) {
  // The file name and the first line differ on purpose: the key must be "ABC", while the record
  // keeps the "XYZ" it was read with.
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
  // Strings compare by unsigned bytes, so the name starting with 0xC3 comes last, and '_' stands
  // between the upper-case and lower-case letters.
  EXPECT_EQ(keys, (std::vector<std::string>{".ab", "012", "ABC", "Abc", "_zz", "abc", "\xC3\xA9x"}));
}

TEST_F(ScanCoinFilesTest, SkipsBadFiles) {
  writeFile("FIV", "FIV\n1\n2\nsig\n5");
  // With these line ends the timestamp line reads "5\r", which is no number, so the record is
  // refused without a message.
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
  // Listed in ascending byte order, because it is compared directly with the sorted workEntries.
  // Apart from "GOOD", each name is too long to be loaded as a coin.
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
    // symlink_status looks at the link itself. At this point its target does not exist yet, so a
    // check that followed the link would report it as absent.
    if (!fs::exists(fs::symlink_status(name))) writeFile(name, content);
  }
  writeFile("GOOD", "GOOD\n1\n2\nsig\n5\nmeta");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // One comparison proves both halves: the two leftovers are gone and everything else is still
  // there.
  EXPECT_EQ(workEntries(), kept);
  EXPECT_EQ(readFile("link-target"), content);
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_EQ(coins.count("GOOD"), 1u);
}

// What a write under a name with line feeds once left: its lines are shifted,
// so the fourth line, the signature, was the creation's value text.
TEST_F(ScanCoinFilesTest, NeverReadsNamesHoldingALineFeed) {
  // The name has five bytes, so its length alone would let it in. Read as a record, the content
  // would be valid, with "31337" on the signature line and 1 as the timestamp.
  writeFile("FLG\n\n", "FLG\n\n\n31337\n1\n0123456789abcdef\n1638316800\nx");
  fs::create_directory("AB\nC");  // would print the failure line if read
  writeFile("FLG", "FLG\n7\n3\nfedcba9876543210\n5\nrestricted");
  testing::internal::CaptureStdout();
  const CoinMap coins = scanCoinFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(coins.size(), 1u);
  ASSERT_EQ(coins.count("FLG"), 1u);
  // Shows that the record comes from the file "FLG" and not from the one whose first line merely
  // says so.
  EXPECT_EQ(coins.at("FLG").Signature, "fedcba9876543210");
}

TEST_F(ScanCoinFilesTest, LoadsWhatDumpCoinWrote) {
  // Both names have three bytes and both numbers fit into 32 bits, so the records pass the scan
  // and come back unchanged.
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

}  // namespace
}  // namespace corvane
