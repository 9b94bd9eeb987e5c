// End-to-end tests of coin viewing and removal: the order of their refusals,
// their answers, and which coin files a removal takes away.
#include <filesystem>
#include <string>
#include <vector>

#include "market/failure_messages.h"
#include "support/coin_text.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

// Value and amount stay at 1, so the tests vary the name and metadata alone. The views carry their
// length, so an abbreviation holding a NUL byte reaches query() whole.
std::string createQuery(std::string_view abrv, std::string_view metadata) {
  return query({{"abrv", abrv}, {"metadata", metadata}, {"value", "1"}, {"amt", "1"}});
}

std::string updateQuery(std::string_view abrv, std::string_view metadata, std::string_view signature) {
  return query({{"abrv", abrv}, {"metadata", metadata}, {"signature", signature}});
}

std::string coinQuery(std::string_view abrv, std::string_view signature) {
  return query({{"abrv", abrv}, {"signature", signature}});
}

// Coin files of the market, with signatures known to the test.
const CoinText kLoadedCoin{"ABC", 40, 12, "0123456789abcdef", 1600000000, "loaded from a file"};
// Creation refuses the abbreviation FLG with kRestrictedCoin, so these tests get such a coin into
// the market through a file.
const CoinText kLoadedReserved{"FLG", 7, 3, "fedcba9876543210", 1600000001, "restricted"};
const CoinText kNamesake{"QRS", 9, 9, "9999888877776666", 1600000002, "a namesake"};
// A signature read from a file is used as it stands, whatever its form.
const CoinText kOddSignature{"ODD", 2, 2, "Op3n Sesame", 1600000003, "odd"};
// Filed under KEY, its first line says XYZ.
constexpr char kRenamedKey[] = "KEY";
// Requests must name this coin KEY. XYZ stays unknown to the service even after an update has
// written a file of that name, until a restart loads it.
const CoinText kRenamed{"XYZ", 5, 6, "00112233aabbccdd", 1500000000, "named apart"};

// Each test starts with a running service that has loaded five coin files. The aliases below share
// this one fixture and merely sort the tests into separately named suites.
class CoinViewRemoveTest : public MarketTest {
 protected:
  // The files must be in place before the server starts, because that is when coins are read from
  // them. A failed write returns from here with no server started.
  void SetUp() override {
    for (const CoinText* coin : {&kLoadedCoin, &kLoadedReserved, &kNamesake, &kOddSignature}) {
      ASSERT_TRUE(market_.writeFile(coin->abrv, coinFile(*coin)));
    }
    ASSERT_TRUE(market_.writeFile(kRenamedKey, coinFile(kRenamed)));
    startServer();
  }

  // The file names as the directory shows them, hence KEY and not XYZ. They are compared as a
  // vector, so their order counts as well.
  std::vector<std::string> seededNames() const { return {"ABC", "FLG", "KEY", "ODD", "QRS"}; }
};

using CoinViewRemoveRefusalTest = CoinViewRemoveTest;
using CoinViewTest = CoinViewRemoveTest;
using CoinRemoveTest = CoinViewRemoveTest;

// Some cases break several rules at once, and the message shows which is tested first. An empty
// query lacks both parameters and gets the abbreviation rule; abrv=NOPE has no signature and names
// no coin, and gets kNoSignature. The order is thus abbreviation, signature present, coin known,
// signature equal.
TEST_F(CoinViewRemoveRefusalTest, AnswersTheFirstFailedTestInOrder) {
  struct RefusalCase {
    const char* query;
    std::string_view message;
  };
  // Near misses pin down how exact the matching is. Lower-case abc does not find ABC, and XYZ with
  // the right signature of KEY is still unknown because the file name is the key. A signature must
  // match in case and full length: one character more, one less or a trailing %00 byte is a
  // mismatch.
  static const RefusalCase kCases[] = {
      {"", kAbbreviationRule},
      {"signature=0123456789abcdef", kAbbreviationRule},
      {"abrv=AB&signature=0123456789abcdef", kAbbreviationRule},
      {"abrv=ABCDEFG&signature=0123456789abcdef", kAbbreviationRule},
      {"abrv=ABC", kNoSignature},
      {"abrv=ABC&signature=", kNoSignature},
      {"abrv=NOPE", kNoSignature},
      {"abrv=NOPE&signature=0123456789abcdef", kCoinNotInSystem},
      {"abrv=abc&signature=0123456789abcdef", kCoinNotInSystem},
      {"abrv=a%2Fbc&signature=0123456789abcdef", kCoinNotInSystem},
      {"abrv=XYZ&signature=00112233aabbccdd", kCoinNotInSystem},
      {"abrv=ABC&signature=fedcba9876543210", kSignatureMismatch},
      {"abrv=ABC&signature=0123456789ABCDEF", kSignatureMismatch},
      {"abrv=ABC&signature=0123456789abcdef0", kSignatureMismatch},
      {"abrv=ABC&signature=0123456789abcde", kSignatureMismatch},
      {"abrv=ABC&signature=0123456789abcdef%00", kSignatureMismatch},
      {"abrv=ODD&signature=op3n+sesame", kSignatureMismatch},
      {"abrv=ODD&signature=Op3n+Sesam", kSignatureMismatch},
  };
  for (const char* path : {"/view_coin", "/remove"}) {
    for (const RefusalCase& refusal : kCases) {
      EXPECT_EQ(answer(path, refusal.query), failureBody(refusal.message)) << path << "?" << refusal.query;
    }
  }

  // A refused removal must leave both the files and the loaded record alone; the final view shows
  // that the old signature still opens the coin.
  EXPECT_EQ(market_.entryNames(), seededNames());
  EXPECT_EQ(market_.readFile("ABC"), coinFile(kLoadedCoin));
  EXPECT_EQ(answer("/view_coin", coinQuery("ABC", kLoadedCoin.signature)), coinAnswer(kLoadedCoin));
}

TEST_F(CoinViewTest, AnswersTheRecordAndChangesNothing) {
  // The second pass would fail if the first view had changed the record or its signature.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer("/view_coin", coinQuery("ABC", kLoadedCoin.signature)), coinAnswer(kLoadedCoin));
  }
  // Filed under its file name, the record answers its own first line.
  EXPECT_EQ(answer("/view_coin", coinQuery(kRenamedKey, kRenamed.signature)), coinAnswer(kRenamed));
  EXPECT_EQ(answer("/view_coin", coinQuery("ODD", kOddSignature.signature)), coinAnswer(kOddSignature));

  // Viewing KEY must not write a file XYZ, as an update of the same coin does.
  EXPECT_EQ(market_.entryNames(), seededNames());
  EXPECT_EQ(market_.readFile("ABC"), coinFile(kLoadedCoin));
  EXPECT_EQ(market_.readFile(kRenamedKey), coinFile(kRenamed));
}

TEST_F(CoinRemoveTest, AnswersTheRecordThenTheCoinIsGone) {
  const std::string created = answer("/create", createQuery("RMV", "short lived"));
  ASSERT_TRUE(isFreshSignature(signatureOf(created))) << created;
  const std::string signature = signatureOf(created);

  // Removal answers the record it took away, so the text must equal the creation's answer exactly.
  EXPECT_EQ(answer("/remove", coinQuery("RMV", signature)), created);
  EXPECT_EQ(market_.entryNames(), seededNames());
  EXPECT_EQ(answer("/view_coin", coinQuery("RMV", signature)), failureBody(kCoinNotInSystem));
  EXPECT_EQ(answer("/remove", coinQuery("RMV", signature)), failureBody(kCoinNotInSystem));
  // An update reports a missing coin with its own message, unlike view and remove.
  EXPECT_EQ(answer("/update", updateQuery("RMV", "again", signature)), failureBody(kUpdateUnknownCoin));

  const std::string recreated = answer("/create", createQuery("RMV", "second life"));
  EXPECT_TRUE(isFreshSignature(signatureOf(recreated))) << recreated;
  // With a repeated signature, a holder of the removed coin's signature could open the new coin.
  EXPECT_NE(signatureOf(recreated), signature);
  EXPECT_EQ(stringMember(recreated, "Metadata"), "second life");
  EXPECT_TRUE(market_.readFile("RMV").has_value());
}

TEST_F(CoinRemoveTest, RemovesALoadedCoinAndItsFile) {
  EXPECT_EQ(answer("/remove", coinQuery("ABC", kLoadedCoin.signature)), coinAnswer(kLoadedCoin));
  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"FLG", "KEY", "ODD", "QRS"}));
  EXPECT_EQ(answer("/view_coin", coinQuery("ABC", kLoadedCoin.signature)), failureBody(kCoinNotInSystem));
}

TEST_F(CoinRemoveTest, SucceedsWhenTheFileIsAlreadyGone) {
  // The file is deleted behind the running service. The full record is still expected in the
  // answer, so it has to come from memory, and a missing file must not turn the removal into a
  // failure.
  ASSERT_TRUE(std::filesystem::remove(market_.file("ABC")));
  EXPECT_EQ(answer("/remove", coinQuery("ABC", kLoadedCoin.signature)), coinAnswer(kLoadedCoin));
  EXPECT_EQ(answer("/view_coin", coinQuery("ABC", kLoadedCoin.signature)), failureBody(kCoinNotInSystem));
  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"FLG", "KEY", "ODD", "QRS"}));
}

TEST_F(CoinRemoveTest, RemovesOnlyTheFileNamedByTheKey) {
  // The update finds the coin by its key KEY but writes the file named by the record, XYZ. From
  // here on both files exist.
  const std::string updated = answer("/update", updateQuery(kRenamedKey, "rewritten", kRenamed.signature));
  CoinText expected = kRenamed;
  // The new signature cannot be predicted, so it is taken from the answer; the remaining members
  // are then checked against known values.
  expected.signature = signatureOf(updated);
  expected.metadata = "rewritten";
  ASSERT_EQ(updated, coinAnswer(expected));
  ASSERT_EQ(market_.readFile("XYZ"), coinFile(expected));

  EXPECT_EQ(answer("/remove", coinQuery(kRenamedKey, expected.signature)), updated);
  // KEY is gone and XYZ has been added, so there are five names again, but not the seeded ones.
  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"ABC", "FLG", "ODD", "QRS", "XYZ"}));
  EXPECT_EQ(market_.readFile("XYZ"), coinFile(expected));
  EXPECT_EQ(answer("/view_coin", coinQuery(kRenamedKey, expected.signature)), failureBody(kCoinNotInSystem));

  // The file left behind is a coin of its own at the next start.
  stopServer();
  // The restart makes the service read the directory anew. XYZ opens with the updated signature
  // because the update stored it in that file.
  startServer();
  EXPECT_EQ(answer("/view_coin", coinQuery("XYZ", expected.signature)), updated);
  EXPECT_EQ(answer("/view_coin", coinQuery(kRenamedKey, expected.signature)), failureBody(kCoinNotInSystem));
}

TEST_F(CoinRemoveTest, NulInTheAbbreviationTouchesNoFileOfTheShortenedName) {
  // A name cut at the NUL would be QRS, a coin file of its own.
  const std::string abrv("QRS\0", 4);
  const std::string created = answer("/create", createQuery(abrv, "in memory"));
  const std::string signature = signatureOf(created);
  ASSERT_TRUE(isFreshSignature(signature)) << created;
  // The answer's text is compared in its escaped JSON form: the doubled backslash stands for one,
  // followed by u0000.
  EXPECT_EQ(stringMember(created, "Abrv"), "QRS\\u0000");

  EXPECT_EQ(answer("/remove", coinQuery(abrv, signature)), created);
  EXPECT_EQ(answer("/view_coin", coinQuery(abrv, signature)), failureBody(kCoinNotInSystem));
  EXPECT_EQ(market_.entryNames(), seededNames());
  // Equal names alone would miss a creation that overwrote QRS, so its bytes are compared too.
  EXPECT_EQ(market_.readFile("QRS"), coinFile(kNamesake));
  EXPECT_EQ(answer("/view_coin", coinQuery("QRS", kNamesake.signature)), coinAnswer(kNamesake));
}

TEST_F(CoinViewRemoveTest, ReservedCoinFromAFileIsViewedUpdatedAndRemoved) {
  EXPECT_EQ(answer("/view_coin", coinQuery("FLG", kLoadedReserved.signature)), coinAnswer(kLoadedReserved));

  // The restriction applies to creation; a reserved coin that is already loaded can be updated
  // like any other.
  const std::string updated = answer("/update", updateQuery("FLG", "still restricted", kLoadedReserved.signature));
  CoinText expected = kLoadedReserved;
  expected.signature = signatureOf(updated);
  expected.metadata = "still restricted";
  EXPECT_TRUE(isFreshSignature(expected.signature)) << updated;
  EXPECT_EQ(updated, coinAnswer(expected));
  EXPECT_EQ(market_.readFile("FLG"), coinFile(expected));
  EXPECT_EQ(answer("/view_coin", coinQuery("FLG", expected.signature)), updated);

  EXPECT_EQ(answer("/remove", coinQuery("FLG", expected.signature)), updated);
  EXPECT_EQ(answer("/view_coin", coinQuery("FLG", expected.signature)), failureBody(kCoinNotInSystem));
  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"ABC", "KEY", "ODD", "QRS"}));
  // Gone from the market, the abbreviation is still not free for creation.
  EXPECT_EQ(answer("/create", createQuery("FLG", "again")), failureBody(kRestrictedCoin));
}

}  // namespace
}  // namespace corvane::testing
