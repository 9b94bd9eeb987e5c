// End-to-end tests of the coin listing and of the start-up scan that fills
// it: which coin files load, how their lines are read, and the public view
// of each coin as answered.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/answer_json.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

// Compares the service's answers, byte for byte in many tests, with texts built by listingAnswer,
// listingMember and coinAnswer. A test hands its coin files to startWith, which writes them and
// then starts the service, and only after that may it send requests. Later tests change coins
// through /create, /update, /buy and /remove and check the listing, the files on disk, or both.
// The signature below is written into the files coinFile builds and is also what view presents, so
// a loaded coin can be viewed without creating it first.
constexpr std::string_view kSignature = "0123456789abcdef";

using Files = std::vector<std::pair<std::string, std::string>>;

// The six lines of a coin file, with no line feed after the last.
std::string coinFile(std::string_view abrv, std::string_view value = "1", std::string_view amount = "2",
                     std::string_view timestamp = "3", std::string_view metadata = "meta") {
  std::string content;
  // These five lines each get a line feed, in the order a coin file holds them; the metadata is
  // added afterwards without one. Even empty metadata therefore leaves five line feeds in the
  // file.
  for (std::string_view line : {abrv, value, amount, kSignature, timestamp}) {
    content.append(line).push_back('\n');
  }
  return content.append(metadata);
}

// A market whose coin files are written before the service starts.
class ListingTest : public MarketTest {
 protected:
  // The empty override keeps the base class's SetUp from running, so nothing is started before the
  // test has written its files.
  void SetUp() override {}

  void startWith(const Files& files) {
    // A failed ASSERT leaves only this helper, before the service starts. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that the test stops too.
    for (const auto& [name, content] : files) ASSERT_TRUE(market_.writeFile(name, content)) << name;
    startServer();
  }

  std::string listing(std::string_view query = {}) { return answer("/list_coins", query); }

  std::string view(std::string_view key) {
    return answer("/view_coin", query({{"abrv", key}, {"signature", kSignature}}));
  }
};

TEST_F(ListingTest, EmptyMarketAnswersEmptyObject) {
  ASSERT_NO_FATAL_FAILURE(startWith({}));
  EXPECT_EQ(listing(), "{}\n");
}

TEST_F(ListingTest, MembersComeInAscendingByteOrderOfTheirKeys) {
  // The files are given out of order, and each has its own numbers, so a member paired with the
  // wrong file would show. Keys compare as unsigned bytes: "ABC" precedes its extension "ABCD",
  // '_' (0x5f) follows 'C' (0x43), lower case follows upper case, and the key starting with 0xc3
  // comes last.
  ASSERT_NO_FATAL_FAILURE(startWith({{"abc", coinFile("abc", "1", "10", "100")},
                                     {"\xc3\xa9t", coinFile("e", "2", "20", "200")},
                                     {"XYZ", coinFile("XYZ", "3", "30", "300")},
                                     {"AB_", coinFile("AB_", "4", "40", "400")},
                                     {"123", coinFile("123", "5", "50", "500")},
                                     {"ABCD", coinFile("ABCD", "6", "60", "600")},
                                     {"ABC", coinFile("ABC", "7", "70", "700")}}));
  EXPECT_EQ(listing(), listingAnswer({listingMember("123", "123", 5, 50, 500), listingMember("ABC", "ABC", 7, 70, 700),
                                    listingMember("ABCD", "ABCD", 6, 60, 600), listingMember("AB_", "AB_", 4, 40, 400),
                                    listingMember("XYZ", "XYZ", 3, 30, 300), listingMember("abc", "abc", 1, 10, 100),
                                    listingMember("\xc3\xa9t", "e", 2, 20, 200)}));
}

TEST_F(ListingTest, MemberIsNamedByTheFileAndAbrvIsTheFirstLine) {
  // Key and first line differ on purpose. An empty first line does not stop a file from loading,
  // and a long one is shown uncut.
  ASSERT_NO_FATAL_FAILURE(startWith({{"ABC", coinFile("XYZ")},
                                     {"EMP", coinFile("")},
                                     {"LNG", coinFile("a first line much longer than six bytes")}}));
  EXPECT_EQ(listing(), listingAnswer({listingMember("ABC", "XYZ", 1, 2, 3), listingMember("EMP", "", 1, 2, 3),
                                    listingMember("LNG", "a first line much longer than six bytes", 1, 2, 3)}));
}

TEST_F(ListingTest, ReservedAbbreviationFromAFileIsListed) {
  ASSERT_NO_FATAL_FAILURE(startWith({{"FLG", coinFile("FLG", "50", "5", "9")}}));
  EXPECT_EQ(listing(), listingAnswer({listingMember("FLG", "FLG", 50, 5, 9)}));
}

TEST_F(ListingTest, NeitherSignatureNorMetadataIsShown) {
  ASSERT_NO_FATAL_FAILURE(startWith({{"ABC", coinFile("ABC", "1", "2", "3", "secret-metadata")}}));
  const std::string body = listing();
  // Both the member names and their values are searched for, so a leak under another name would
  // still be found.
  const std::string_view hiddenTexts[] = {"Signature", "Metadata", kSignature, "secret-metadata"};
  for (std::string_view hidden : hiddenTexts) {
    EXPECT_EQ(body.find(hidden), std::string::npos) << hidden << " in " << body;
  }
}

TEST_F(ListingTest, QueryStringChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(startWith({{"ABC", coinFile("ABC")}, {"XYZ", coinFile("XYZ")}}));
  const std::string whole = listing();
  // The plain listing is checked against the expected text first; otherwise the loop could pass by
  // comparing equal but wrong answers.
  ASSERT_EQ(whole, listingAnswer({listingMember("ABC", "ABC", 1, 2, 3), listingMember("XYZ", "XYZ", 1, 2, 3)}));
  // The queries mix parameters of other requests with malformed text, such as a bad percent escape
  // and bare separators.
  for (std::string_view query : {"abrv=ABC", "abrv=XYZ&signature=0123456789abcdef", "abrv=%zz", "a;b", "&&=&",
                                 "username=u&password=p&amt=1"}) {
    EXPECT_EQ(listing(query), whole) << query;
  }
}

// How the lines of a coin file decide whether and how it loads.
TEST_F(ListingTest, ScanLoadsOnlyWellFormedFiles) {
  struct FileCase {
    std::string name;
    std::string content;
    std::string view;  // the answer of /view_coin for it; empty when it must not load
  };
  // Value 1 and amount 2 are coinFile's defaults, so a case states only the abbreviation,
  // timestamp and metadata it expects.
  const auto coinView = [](std::string_view abrv, long long timestamp, std::string_view metadata) {
    return coinAnswer({std::string(abrv), 1, 2, std::string(kSignature), timestamp, std::string(metadata)});
  };
  const std::string long150(150, 'm');
  // A file loads only with five line feeds: FIVE has four and is left out, while EMPTYM has five
  // and loads with empty metadata. Metadata ends at its first line feed, keeps a carriage return,
  // and is cut to 100 characters. The timestamp must be a whole signed 64-bit decimal, so
  // 9223372036854775807 loads and one more does not; a space, a trailing character or a lone sign
  // also rules the file out. The smallest value is written as a subtraction because its digits
  // alone don't fit long long.
  const FileCase cases[] = {
      {"SIX", coinFile("SIX"), coinView("SIX", 3, "meta")},
      {"SIXLF", coinFile("SIXLF") + "\n", coinView("SIXLF", 3, "meta")},
      {"EMPTYM", coinFile("EMPTYM", "1", "2", "3", ""), coinView("EMPTYM", 3, "")},
      {"SEVEN", coinFile("SEVEN", "1", "2", "3", "first\nsecond"), coinView("SEVEN", 3, "first")},
      {"CRMETA", coinFile("CRMETA", "1", "2", "3", "meta\r"), coinView("CRMETA", 3, "meta\\r")},
      {"LONGM", coinFile("LONGM", "1", "2", "3", long150), coinView("LONGM", 3, long150.substr(0, 100))},
      {"FIVE", "FIVE\n1\n2\n0123456789abcdef\n3", ""},
      {"FOURLF", "FOURLF\n1\n2\n0123456789abcdef\n", ""},
      {"NONE", "", ""},
      {"CRLF", "CRLF\r\n1\r\n2\r\n0123456789abcdef\r\n3\r\nmeta", ""},
      {"TSPLUS", coinFile("TSPLUS", "1", "2", "+5"), coinView("TSPLUS", 5, "meta")},
      {"TSNEG", coinFile("TSNEG", "1", "2", "-5"), coinView("TSNEG", -5, "meta")},
      {"TSMAX", coinFile("TSMAX", "1", "2", "9223372036854775807"),
       coinView("TSMAX", 9223372036854775807LL, "meta")},
      {"TSMIN", coinFile("TSMIN", "1", "2", "-9223372036854775808"),
       coinView("TSMIN", -9223372036854775807LL - 1, "meta")},
      {"TSOVER", coinFile("TSOVER", "1", "2", "9223372036854775808"), ""},
      {"TSUNDR", coinFile("TSUNDR", "1", "2", "-9223372036854775809"), ""},
      {"TSSP", coinFile("TSSP", "1", "2", " 5"), ""},
      {"TSX", coinFile("TSX", "1", "2", "5x"), ""},
      {"TSDOT", coinFile("TSDOT", "1", "2", "5.0"), ""},
      {"TSSIGN", coinFile("TSSIGN", "1", "2", "+"), ""},
      {"TSNONE", coinFile("TSNONE", "1", "2", ""), ""},
  };
  Files files;
  for (const FileCase& file : cases) files.emplace_back(file.name, file.content);
  // All cases share one start, so this also checks that a rejected file does not keep the others
  // from loading.
  ASSERT_NO_FATAL_FAILURE(startWith(files));

  const std::string body = listing();
  for (const FileCase& file : cases) {
    SCOPED_TRACE(file.name);
    // The closing quote matters: without it, SIX would also be found inside the key SIXLF.
    const bool listed = body.find("\"" + file.name + "\":") != std::string::npos;
    EXPECT_EQ(listed, !file.view.empty()) << body;
    // Listing and view must agree: a file that was not loaded is answered as an unknown coin, even
    // with the signature from its fourth line.
    EXPECT_EQ(view(file.name), file.view.empty() ? failureBody("Coin is not in our system!") : file.view);
  }
}

// The second and third lines are read by the lenient 32-bit decimal rule.
TEST_F(ListingTest, ValueAndAmountLinesFollowTheDecimalRule) {
  struct DecimalCase {
    std::string_view text;
    long long read;
  };
  // An optional sign and digits are read and clamped to the signed 32-bit range; other text gives
  // 0. Overflow can win over a bad character: "429496729x" is still small when the x comes, so it
  // reads 0, but "4294967296x" has already reached 2^32 and reads 2147483647. "-4294967295" is
  // clamped to -2147483648.
  const DecimalCase cases[] = {
      {"2147483648", 2147483647},   {"-99999999999", -2147483648LL}, {"+7", 7},
      {"7.5", 0},                   {"", 0},                         {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL}, {"-2147483649", -2147483648LL}, {"0007", 7},
      {"-0", 0},                    {"12a", 0},                      {"99999999999a", 2147483647},
      {"4294967296x", 2147483647},  {"429496729x", 0},               {" 7", 0},
      {"7 ", 0},                    {"+", 0},                        {"-", 0},
      {"0x10", 0},                  {"1_000", 0},                    {"-4294967295", -2147483648LL},
  };
  Files files;
  std::vector<std::string> members;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Padding to two digits (D09, then D10) makes byte order equal case order, so the members can
    // be compared in the order they are pushed.
    const std::string name = "D" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    // The same text fills the value and the amount line, so one case covers both.
    files.emplace_back(name, coinFile(name, cases[i].text, cases[i].text));
    members.push_back(listingMember(name, name, cases[i].read, cases[i].read, 3));
  }
  ASSERT_NO_FATAL_FAILURE(startWith(files));
  const std::string body = listing();
  EXPECT_EQ(body, listingAnswer(members));
  // The whole answer was compared above; this pass names the exact text that was misread.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(body.find(members[i]), std::string::npos) << "\"" << cases[i].text << "\" should read as "
                                                        << cases[i].read;
  }
}

TEST_F(ListingTest, KeysAndAbrvFollowTheJsonTextRules) {
  struct EscapeCase {
    std::string fileName;
    std::string firstLine;
    std::string_view key;   // as answered
    std::string_view abrv;  // as answered
  };
  const EscapeCase cases[] = {
      {"ESC1", "<a>&", "ESC1", "\\u003ca\\u003e\\u0026"},
      {"ESC2", "\xff" "ab", "ESC2", "\\ufffdab"},
      {"ESC3", "q\"b\\", "ESC3", "q\\\"b\\\\"},
      {"ESC4", "\t\x1b\r\x7f", "ESC4", "\\t\\u001b\\r\x7f"},
      {"ESC5", "\xc3\xa9\xe2\x82\xac", "ESC5", "\xc3\xa9\xe2\x82\xac"},
      {"ESC6", "\xe2\x80\xa8\xe2\x80\xa9", "ESC6", "\\u2028\\u2029"},
      {"ESC7", "\xc3", "ESC7", "\\ufffd"},
      {"ESC8", "\xc0\xaf", "ESC8", "\\ufffd\\ufffd"},
      {"<&>", "k1", "\\u003c\\u0026\\u003e", "k1"},
      {"\xff" "K1", "k2", "\\ufffdK1", "k2"},
  };
  Files files;
  for (const EscapeCase& escape : cases) files.emplace_back(escape.fileName, coinFile(escape.firstLine));
  ASSERT_NO_FATAL_FAILURE(startWith(files));
  const std::string body = listing();
  for (const EscapeCase& escape : cases) {
    // Each member is searched for on its own, since the cases are not in key order: "<&>" sorts
    // before "ESC1".
    EXPECT_NE(body.find(listingMember(escape.key, escape.abrv, 1, 2, 3)), std::string::npos)
        << "expected " << listingMember(escape.key, escape.abrv, 1, 2, 3) << " in " << body;
  }
}

TEST_F(ListingTest, LeftoverTemporaryFileOfACrashedWriteIsNotLoaded) {
  // The content is a well-formed coin file, so only its name can be the reason it is skipped.
  ASSERT_NO_FATAL_FAILURE(startWith({{".coin-0123456789abcdef.tmp", coinFile("TMP")}}));
  EXPECT_EQ(listing(), "{}\n");
  // The output has to begin with a line feed and '='; a message printed before that would move
  // them from the start.
  EXPECT_EQ(server_->output().rfind("\n=", 0), 0u) << "no failure line expected:\n" << server_->output();
}

TEST_F(ListingTest, WritesOfACoinLeaveOnlyItsFile) {
  ASSERT_NO_FATAL_FAILURE(startWith({}));
  const std::string created =
      answer("/create", query({{"abrv", "ABC"}, {"metadata", "m"}, {"value", "1"}, {"amt", "2"}}));
  // Comparing the whole directory listing, here and again after the update, would show a temporary
  // file left behind by either write.
  EXPECT_EQ(market_.entryNames(), std::vector<std::string>{"ABC"});
  const std::string signature = stringMember(created, "Signature").value_or("");
  const std::string updated = answer("/update", query({{"abrv", "ABC"}, {"metadata", "n"}, {"signature", signature}}));
  EXPECT_EQ(market_.entryNames(), std::vector<std::string>{"ABC"});
  const std::string newSignature = stringMember(updated, "Signature").value_or("");
  const auto timestamp = integerMember(updated, "Timestamp");
  ASSERT_TRUE(timestamp.has_value()) << updated;
  // The expected file combines both requests: value 1 and amount 2 from the creation, and the
  // signature, timestamp and metadata of the update. As in coinFile, no line feed follows the last
  // line.
  EXPECT_EQ(market_.readFile("ABC").value_or(""),
            "ABC\n1\n2\n" + newSignature + "\n" + std::to_string(*timestamp) + "\nn");
}

TEST_F(ListingTest, TradesShowAtOnceWhileTheFileKeepsTheOldValues) {
  ASSERT_NO_FATAL_FAILURE(startWith({{"TRD", coinFile("TRD", "0", "100", "7")}}));
  // The user has to exist before the purchase, which names it and its password.
  answer("/register_user", query({{"username", "u"}, {"password", "p"}}));
  answer("/buy", query({{"abrv", "TRD"}, {"username", "u"}, {"password", "p"}, {"amt", "3"}}));
  // Each unit bought raises the value by 10 and lowers the amount by 1, so three units turn 0 and
  // 100 into 30 and 97. The timestamp stays 7.
  EXPECT_EQ(listing(), listingAnswer({listingMember("TRD", "TRD", 30, 97, 7)}));
  EXPECT_EQ(market_.readFile("TRD"), coinFile("TRD", "0", "100", "7"));
}

// Every purchase moves price and stock together; a listing must never show half of one.
TEST_F(ListingTest, ListingNeverShowsHalfATrade) {
  // The buyers together take 80 units, well below the stock of 1000, so no purchase fails for lack
  // of coins.
  constexpr int kBuyers = 2;
  constexpr int kBuysEach = 40;
  constexpr int kListers = 2;
  constexpr int kListingsEach = 40;
  constexpr long long kStock = 1000;
  ASSERT_NO_FATAL_FAILURE(startWith({{"TRD", coinFile("TRD", "0", std::to_string(kStock), "7")}}));
  for (int buyer = 0; buyer < kBuyers; ++buyer) {
    answer("/register_user", query({{"username", "u" + std::to_string(buyer)}, {"password", "p"}}));
  }

  // The outer vectors get their full size before any thread starts, and each thread appends only
  // to its own inner vector, so no lock is needed.
  std::vector<std::vector<std::string>> buyAnswers(kBuyers);
  std::vector<std::vector<std::string>> listings(kListers);
  std::vector<std::thread> threads;
  for (int buyer = 0; buyer < kBuyers; ++buyer) {
    // The index is captured by value because the loop goes on changing it while the thread runs;
    // everything else outlives the threads, which are joined below.
    threads.emplace_back([&, buyer] {
      const std::string user = "u" + std::to_string(buyer);
      const std::string buy = "/buy?" + query({{"abrv", "TRD"}, {"username", user}, {"password", "p"}, {"amt", "1"}});
      for (int i = 0; i < kBuysEach; ++i) buyAnswers[buyer].push_back(get(port(), buy).body);
    });
  }
  for (int lister = 0; lister < kListers; ++lister) {
    threads.emplace_back([&, lister] {
      for (int i = 0; i < kListingsEach; ++i) listings[lister].push_back(get(port(), "/list_coins").body);
    });
  }
  // The collected answers may be read only after every thread has finished writing them.
  for (std::thread& thread : threads) thread.join();

  for (const auto& answers : buyAnswers) {
    // A successful purchase answers with the coin. One refused purchase would make the final
    // totals wrong, so each answer is checked.
    for (const std::string& body : answers) EXPECT_EQ(body.rfind("{\"Abrv\":\"TRD\",", 0), 0u) << body;
  }
  for (const auto& bodies : listings) {
    for (const std::string& body : bodies) {
      const auto value = integerMember(body, "Value");
      const auto amount = integerMember(body, "Amount");
      ASSERT_TRUE(value && amount) << body;
      // The coin starts at value 0, so value is always ten times the units sold: amount 995 goes
      // with 50. A listing caught halfway, say 50 with 996, breaks this, as 996 calls for 40.
      EXPECT_EQ(*value, 10 * (kStock - *amount)) << body;
    }
  }
  const long long bought = kBuyers * kBuysEach;
  // With 80 units sold the final state is value 800 and amount 920, which also shows that no
  // concurrent purchase was lost.
  EXPECT_EQ(listing(), listingAnswer({listingMember("TRD", "TRD", 10 * bought, kStock - bought, 7)}));
}

// A listing of thousands of coins is sent from texts shared between listings:
// it must show each change at once, and only the run it touched must change.
TEST_F(ListingTest, LargeListingsShowEveryChangeAtOnce) {
  constexpr int kCoins = 3000;
  Files files;
  std::vector<std::string> members;
  for (int i = 0; i < kCoins; ++i) {
    // Keys run from C10000 to C12999, all the same length, so their byte order is their numeric
    // order and members[i] is the i-th entry of the listing.
    const std::string key = "C" + std::to_string(10000 + i);
    files.emplace_back(key, coinFile(key, "0", "1000", std::to_string(i)));
    members.push_back(listingMember(key, key, 0, 1000, i));
  }
  ASSERT_NO_FATAL_FAILURE(startWith(files));
  ASSERT_EQ(listing(), listingAnswer(members));
  // Makes sure the answer really exceeds 65,536 bytes, so that the test keeps covering large
  // listings if the member text ever gets shorter.
  ASSERT_GT(listing().size(), 64u << 10);
  answer("/register_user", query({{"username", "u"}, {"password", "p"}}));
  // The first, a middle and the last coin are bought in turn. Changes add up in members, so each
  // comparison also checks that earlier purchases are still shown.
  for (const int bought : {0, 1500, kCoins - 1}) {
    const std::string key = "C" + std::to_string(10000 + bought);
    answer("/buy", query({{"abrv", key}, {"username", "u"}, {"password", "p"}, {"amt", "1"}}));
    members[bought] = listingMember(key, key, 10, 999, bought);
    ASSERT_EQ(listing(), listingAnswer(members)) << "after buying " << key;
  }
  // A new coin's member goes in between the loaded ones; a removed one goes.
  const std::string created =
      answer("/create", query({{"abrv", "C1123X"}, {"metadata", "m"}, {"value", "5"}, {"amt", "6"}}));
  const auto signature = stringMember(created, "Signature");
  const auto timestamp = integerMember(created, "Timestamp");
  ASSERT_TRUE(signature && timestamp) << created;
  // The copy leaves members untouched as the expected listing after the removal. Index 1240
  // belongs to C11240, and the new key goes just before it: 'X' sorts after '9', but the '3' ahead
  // of it sorts before '4'.
  std::vector<std::string> withCreated = members;
  // After C11239, before C11240.
  withCreated.insert(withCreated.begin() + 1240, listingMember("C1123X", "C1123X", 5, 6, *timestamp));
  ASSERT_EQ(listing(), listingAnswer(withCreated));
  // The removal presents the signature from the creation's answer, since this coin was not loaded
  // from a file with the fixed one.
  answer("/remove", query({{"abrv", "C1123X"}, {"signature", *signature}}));
  EXPECT_EQ(listing(), listingAnswer(members));
}

}  // namespace
}  // namespace corvane::testing
