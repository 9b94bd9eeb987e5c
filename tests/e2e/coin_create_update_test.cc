// End-to-end tests of coin creation and update: the order of their refusals,
// their answers, the coin files they write, and what a restart brings back.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "market/failure_messages.h"
#include "support/coin_text.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

// The -1 stands for a missing Timestamp. The caller's comparison then fails and shows the answer.
long long timestampOf(std::string_view answer) { return integerMember(answer, "Timestamp").value_or(-1); }

// All four parameters are always sent, even when empty. Cases that leave one out write their query
// by hand.
std::string createQuery(std::string_view abrv, std::string_view metadata, std::string_view value,
                        std::string_view amount) {
  return query({{"abrv", abrv}, {"metadata", metadata}, {"value", value}, {"amt", amount}});
}

std::string updateQuery(std::string_view abrv, std::string_view metadata, std::string_view signature) {
  return query({{"abrv", abrv}, {"metadata", metadata}, {"signature", signature}});
}

// Removal takes the same two parameters, so the tests use this query for "/remove" as well.
std::string viewQuery(std::string_view abrv, std::string_view signature) {
  return query({{"abrv", abrv}, {"signature", signature}});
}

// 150 bytes whose cut at 100 is visible: ten of each digit, then ten of each
// of the letters a to e.
std::string metadataOf150Bytes() {
  std::string text;
  for (char digit = '0'; digit <= '9'; ++digit) text.append(10, digit);
  for (char letter = 'a'; letter <= 'e'; ++letter) text.append(10, letter);
  return text;
}

mode_t permissionBits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine ordinary ones, so
  // a test can see that they are gone. A failed stat gives 0, which matches none of the modes the
  // tests expect.
  return info.st_mode & 07777;
}

// Sends one GET per target, each from its own thread on a connection opened
// beforehand, all released together. Returns the bodies in target order (an
// error text where no answer came).
std::vector<std::string> sendAtOnce(int port, const std::vector<std::string>& targets) {
  // The promise is the starting gate: each thread tries to connect and then blocks on the future
  // until set_value below.
  std::promise<void> go;
  // Many threads wait on the same result, which calls for a shared future; a plain one has a
  // single owner.
  const std::shared_future<void> released = go.get_future().share();
  // The vector gets its full size before any thread starts. Each thread then writes only its own
  // element and needs no lock, and no growth can move the elements under it.
  std::vector<std::string> bodies(targets.size());
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The index is copied because the loop changes it while the threads run. The other names are
    // captured by reference and outlive the threads, which are joined before the function returns.
    clients.emplace_back([&, i] {
      HttpConnection connection;
      const bool connected = connection.connect(port);
      released.wait();
      const std::string request = formatRequest("GET", targets[i], {{"Host", "127.0.0.1"}, {"Connection", "close"}});
      std::optional<HttpResponse> response;
      if (connected && connection.sendRaw(request)) response = connection.readResponse();
      bodies[i] = response ? response->body : "no answer: " + connection.error();
    });
  }
  go.set_value();
  // The joins make sure that the bodies are all written before they are returned. A thread still
  // joinable when its object is destroyed would end the program.
  for (std::thread& client : clients) client.join();
  return bodies;
}

// Coins loaded from files, with signatures known to the test.
const CoinText kLoadedCoin{"OLD", 40, 12, "0123456789abcdef", 1600000000, "loaded from a file"};
// FLG is the name that creation refuses, so a coin file is the way these tests bring it into the
// market.
const CoinText kLoadedReserved{"FLG", 7, 3, "fedcba9876543210", 1600000001, "restricted"};

class LoadedMarketTest : public MarketTest {
 protected:
  void SetUp() override {
    // The files must be in place before the server starts, because it loads its coins at the
    // start.
    ASSERT_TRUE(market_.writeFile(kLoadedCoin.abrv, coinFile(kLoadedCoin)));
    ASSERT_TRUE(market_.writeFile(kLoadedReserved.abrv, coinFile(kLoadedReserved)));
    startServer();
  }
};

using CoinCreateTest = MarketTest;
using CoinCreateRefusalTest = LoadedMarketTest;
using CoinUpdateTest = LoadedMarketTest;
using CoinUpdateRefusalTest = LoadedMarketTest;
using CoinCreateUpdateConcurrencyTest = MarketTest;

// The query is written out as sent, so a case can omit a parameter or hold an escaped byte.
struct RefusalCase {
  const char* query;
  std::string_view message;
};

TEST_F(CoinCreateRefusalTest, AnswersTheFirstFailedTestInOrder) {
  // NEW comes from a request and OLD from a file, so the test for an existing coin is tried on
  // both kinds.
  const std::string created = answer("/create", createQuery("NEW", "made here", "1", "2"));
  ASSERT_TRUE(isFreshSignature(signatureOf(created))) << created;
  const std::vector<std::string> entriesBefore = market_.entryNames();
  const std::string newFileBefore = market_.readFile("NEW").value_or("");

  // The tests run in this order: abbreviation, reserved name, metadata, existing coin, value,
  // amount. Cases that fail several of them show it: "abrv=FLG" alone is refused for its name
  // although the metadata is missing too, and NEW without metadata is refused for the metadata
  // although the coin exists.
  static const RefusalCase kCases[] = {
      {"", kAbbreviationRule},
      {"abrv=AB&metadata=m&value=1&amt=1", kAbbreviationRule},
      {"abrv=ABCDEFG&metadata=m&value=1&amt=1", kAbbreviationRule},
      {"abrv=a%2Fbc&metadata=m&value=1&amt=1", kAbbreviationRule},
      {"abrv=%2FXYZ&metadata=m&value=1&amt=1", kAbbreviationRule},
      {"abrv=FLG", kRestrictedCoin},
      {"abrv=FLG&metadata=m&value=1&amt=1", kRestrictedCoin},
      {"abrv=XYZ&value=1&amt=1", kNoMetadata},
      {"abrv=NEW&value=1&amt=1", kNoMetadata},
      {"abrv=NEW&metadata=m", kCoinExists},
      {"abrv=OLD&metadata=m", kCoinExists},
      {"abrv=OLD&metadata=m&value=1&amt=1", kCoinExists},
      {"abrv=XYZ&metadata=m&amt=1", kNoValue},
      {"abrv=XYZ&metadata=m&value=&amt=1", kNoValue},
      {"abrv=XYZ&metadata=m", kNoValue},
      {"abrv=XYZ&metadata=m&value=1", kNoInitialAmount},
  };
  for (const RefusalCase& refusal : kCases) {
    EXPECT_EQ(answer("/create", refusal.query), failureBody(refusal.message)) << refusal.query;
  }

  // A refusal must leave no trace on disk: no new entry, and the same bytes in the three coin
  // files.
  EXPECT_EQ(market_.entryNames(), entriesBefore);
  EXPECT_EQ(market_.readFile("NEW"), newFileBefore);
  EXPECT_EQ(market_.readFile("OLD"), coinFile(kLoadedCoin));
  EXPECT_EQ(market_.readFile("FLG"), coinFile(kLoadedReserved));
  // None of the refusals filed XYZ in memory either.
  EXPECT_TRUE(isFreshSignature(signatureOf(answer("/create", createQuery("XYZ", "m", "1", "1")))));
}

TEST_F(CoinCreateTest, AnswersTheWholeRecordAndWritesItsFile) {
  const long long before = std::time(nullptr);
  const std::string created = answer("/create", createQuery("ABC", "first coin", "-5", "0"));
  const long long after = std::time(nullptr);

  const std::string signature = signatureOf(created);
  const long long timestamp = timestampOf(created);
  EXPECT_TRUE(isFreshSignature(signature)) << created;
  // The test and the service read the clock separately, so two seconds of slack are allowed on
  // each side.
  EXPECT_GE(timestamp, before - 2);
  EXPECT_LE(timestamp, after + 2);
  // The service chooses the signature and the timestamp. They are checked on their own above and
  // then copied from the answer, which lets the rest of the answer and the file be compared byte
  // for byte.
  const CoinText expected{"ABC", -5, 0, signature, timestamp, "first coin"};
  EXPECT_EQ(created, coinAnswer(expected));

  // The whole directory is compared, so a temporary file left over from writing would show up here
  // too.
  EXPECT_EQ(market_.entryNames(), std::vector<std::string>{"ABC"});
  EXPECT_EQ(market_.readFile("ABC"), coinFile(expected));
  // The file holds the signature: for the service's user only, whatever the creation mask.
  EXPECT_EQ(permissionBits(market_.file("ABC")), 0600u);
  // The view must give the same bytes as the creation did, not merely an equal record.
  EXPECT_EQ(answer("/view_coin", viewQuery("ABC", signature)), created);
}

TEST_F(CoinCreateTest, ReadsValueAndAmountLeniently) {
  struct NumberCase {
    const char* abrv;
    const char* value;
    const char* amount;
    long long expectedValue;
    long long expectedAmount;
  };
  // Numbers that do not fit are held at the 32-bit limits: 99999999999 becomes 2147483647, and its
  // negative becomes -2147483648. A plus sign and leading zeros are accepted. Text with anything
  // after the digits gives 0 and not its leading part, so "12x" is not 12 and "7.5" is not 7.
  static const NumberCase kCases[] = {
      {"NUM1", "abc", "5", 0, 5},
      {"NUM2", "99999999999", "-99999999999", 2147483647, -2147483648LL},
      {"NUM3", "-12", "0", -12, 0},
      {"NUM4", "+7", "007", 7, 7},
      {"NUM5", "12x", "7.5", 0, 0},
  };
  for (const NumberCase& number : kCases) {
    const std::string created = answer("/create", createQuery(number.abrv, "m", number.value, number.amount));
    const CoinText expected{number.abrv,          number.expectedValue, number.expectedAmount,
                            signatureOf(created), timestampOf(created), "m"};
    // Answer and file must show the number as it was read, not the text that was sent.
    EXPECT_EQ(created, coinAnswer(expected)) << number.abrv;
    EXPECT_EQ(market_.readFile(number.abrv), coinFile(expected)) << number.abrv;
  }
}

TEST_F(CoinCreateTest, AcceptsEveryAbbreviationButTheReservedOne) {
  struct NameCase {
    const char* abrv;
    const char* inJson;
  };
  // Only the exact text FLG is reserved; another letter case or one more letter makes a different
  // name. The last case shows that length is counted in bytes: its two characters would be too
  // short, but their six bytes fit where the seven of "ABCDEFG" do not.
  static const NameCase kCases[] = {
      {"flg", "flg"},
      {"Flg", "Flg"},
      {"FLGX", "FLGX"},
      {"xFLG", "xFLG"},
      {"A B", "A B"},
      {"\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC\xE2\x82\xAC"},  // two 3-byte characters
  };
  for (const NameCase& name : kCases) {
    const std::string created = answer("/create", createQuery(name.abrv, "m", "1", "1"));
    EXPECT_EQ(stringMember(created, "Abrv"), name.inJson) << created;
    EXPECT_TRUE(isFreshSignature(signatureOf(created))) << created;
    EXPECT_TRUE(market_.readFile(name.abrv).has_value()) << name.abrv;
  }
}

// Creation cuts the metadata before the coin is filed, so answer, file and view all show the same
// 100 bytes. An update behaves differently and cuts only what goes into the file.
TEST_F(CoinCreateTest, KeepsTheFirst100BytesOfMetadata) {
  const std::string metadata = metadataOf150Bytes();
  const std::string created = answer("/create", createQuery("CUT", metadata, "1", "1"));
  const CoinText expected{"CUT", 1, 1, signatureOf(created), timestampOf(created), metadata.substr(0, 100)};
  EXPECT_EQ(created, coinAnswer(expected));
  EXPECT_EQ(market_.readFile("CUT"), coinFile(expected));
  EXPECT_EQ(answer("/view_coin", viewQuery("CUT", expected.signature)), created);
}

TEST_F(CoinCreateTest, NulInTheAbbreviationMakesACoinWithoutAFile) {
  // "ABC" + NUL: a name cut at the NUL would write the file ABC.
  const std::string abrv("ABC\0", 4);
  // The explicit length of 4 keeps the NUL in the name; without it the string would end after
  // "ABC".
  const std::string created = answer("/create", createQuery(abrv, "in memory", "3", "4"));
  const CoinText expected{"ABC\\u0000", 3, 4, signatureOf(created), timestampOf(created), "in memory"};
  EXPECT_EQ(created, coinAnswer(expected));
  EXPECT_TRUE(isFreshSignature(expected.signature));
  EXPECT_TRUE(market_.entryNames().empty());

  // The coin is found again only under its full four bytes, so the view sends the NUL as well.
  EXPECT_EQ(answer("/view_coin", viewQuery(abrv, expected.signature)), created);
  // ABC is another coin, free to be created.
  EXPECT_TRUE(isFreshSignature(signatureOf(answer("/create", createQuery("ABC", "m", "1", "1")))));
  // The directory holds just the file of the second coin, written under its own name.
  EXPECT_EQ(market_.entryNames(), std::vector<std::string>{"ABC"});
}

using CoinLineFeedNameTest = LoadedMarketTest;

// A name with line feeds once wrote a file whose shifted lines loaded as a coin
// with the attacker's value text as its signature, and whose update then
// rewrote the file named by its first line: the reserved coin's.
TEST_F(CoinLineFeedNameTest, CannotTakeOverTheReservedCoin) {
  // Five bytes satisfy the length rule, and the line feeds make the name differ from the reserved
  // one, so the creation is accepted.
  const std::string abrv = "FLG\n\n";
  const std::string created = answer("/create", createQuery(abrv, "x", "31337", "1"));
  // The value 31337 is chosen so that its text can be tried later as a signature.
  const CoinText expected{"FLG\\n\\n", 31337, 1, signatureOf(created), timestampOf(created), "x"};
  EXPECT_EQ(created, coinAnswer(expected));
  EXPECT_TRUE(isFreshSignature(expected.signature));
  EXPECT_EQ(answer("/view_coin", viewQuery(abrv, expected.signature)), created);
  // In memory it is updated like any coin, and still writes no file.
  const std::string updated = answer("/update", updateQuery(abrv, "y", expected.signature));
  EXPECT_TRUE(isFreshSignature(signatureOf(updated))) << updated;
  // Neither the creation nor the update added an entry; only the two files written during setup
  // are there.
  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"FLG", "OLD"}));

  stopServer();
  startServer();
  // The coin lived only in memory, so after the restart its name is unknown, both with the value
  // text as signature and with the signature that was real before.
  EXPECT_EQ(answer("/update", updateQuery(abrv, "p", "31337")), failureBody(kUpdateUnknownCoin));
  EXPECT_EQ(answer("/view_coin", viewQuery(abrv, signatureOf(updated))), failureBody(kCoinNotInSystem));

  // A file changed by the update just tried would take effect only at the next load, so the
  // service starts once more before the reserved coin is examined.
  stopServer();
  startServer();
  EXPECT_EQ(market_.readFile("FLG"), coinFile(kLoadedReserved));
  EXPECT_EQ(answer("/view_coin", viewQuery("FLG", "31337")), failureBody(kSignatureMismatch));
  EXPECT_EQ(answer("/view_coin", viewQuery("FLG", kLoadedReserved.signature)), coinAnswer(kLoadedReserved));
  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"FLG", "OLD"}));
}

// An update tests the length of the name, then the metadata, the signature parameter, the coin's
// existence and last the match. The name "a/bc", which creation refuses by the abbreviation rule,
// is here simply a coin that does not exist.
TEST_F(CoinUpdateRefusalTest, AnswersTheFirstFailedTestInOrder) {
  // The last five cases compare signatures: another coin's, the right one in capitals, one
  // character too long, one too short, and one followed by a NUL. The comparison is exact over the
  // whole length.
  static const RefusalCase kCases[] = {
      {"", kAbbreviationRule},
      {"abrv=OL&metadata=m&signature=0123456789abcdef", kAbbreviationRule},
      {"abrv=OLDCOIN&metadata=m&signature=0123456789abcdef", kAbbreviationRule},
      {"abrv=OLD", kNoMetadata},
      {"abrv=OLD&signature=0123456789abcdef", kNoMetadata},
      {"abrv=OLD&metadata=&signature=0123456789abcdef", kNoMetadata},
      {"abrv=OLD&metadata=m", kNoSignature},
      {"abrv=NOPE&metadata=m", kNoSignature},
      {"abrv=NOPE&metadata=m&signature=0123456789abcdef", kUpdateUnknownCoin},
      {"abrv=a%2Fbc&metadata=m&signature=0123456789abcdef", kUpdateUnknownCoin},
      {"abrv=old&metadata=m&signature=0123456789abcdef", kUpdateUnknownCoin},
      {"abrv=OLD&metadata=m&signature=fedcba9876543210", kUpdateMismatch},
      {"abrv=OLD&metadata=m&signature=0123456789ABCDEF", kUpdateMismatch},
      {"abrv=OLD&metadata=m&signature=0123456789abcdef0", kUpdateMismatch},
      {"abrv=OLD&metadata=m&signature=0123456789abcde", kUpdateMismatch},
      {"abrv=OLD&metadata=m&signature=0123456789abcdef%00", kUpdateMismatch},
  };
  for (const RefusalCase& refusal : kCases) {
    EXPECT_EQ(answer("/update", refusal.query), failureBody(refusal.message)) << refusal.query;
  }

  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"FLG", "OLD"}));
  EXPECT_EQ(market_.readFile("OLD"), coinFile(kLoadedCoin));
  // The original signature still opens the coin, so no refused update replaced it in memory.
  EXPECT_EQ(answer("/view_coin", viewQuery("OLD", kLoadedCoin.signature)), coinAnswer(kLoadedCoin));
}

TEST_F(CoinUpdateTest, ReplacesOnlyMetadataAndSignature) {
  const std::string metadata = metadataOf150Bytes();
  const std::string updated = answer("/update", updateQuery("OLD", metadata, kLoadedCoin.signature));
  const std::string signature = signatureOf(updated);
  EXPECT_TRUE(isFreshSignature(signature)) << updated;
  EXPECT_NE(signature, kLoadedCoin.signature);

  // Starting from a copy of the loaded coin and setting two fields means that value, amount and
  // timestamp must come back as they were.
  CoinText expected = kLoadedCoin;
  expected.signature = signature;
  expected.metadata = metadata;
  EXPECT_EQ(updated, coinAnswer(expected));
  EXPECT_EQ(answer("/view_coin", viewQuery("OLD", signature)), updated);

  // After an update, memory and file differ: the answer and the view keep all 150 bytes, while the
  // file gets the first 100.
  CoinText expectedFile = expected;
  expectedFile.metadata = metadata.substr(0, 100);
  EXPECT_EQ(market_.readFile("OLD"), coinFile(expectedFile));
}

TEST_F(CoinUpdateTest, OldSignatureStopsWorking) {
  const std::string updated = answer("/update", updateQuery("OLD", "second", kLoadedCoin.signature));
  const std::string oldSignature = kLoadedCoin.signature;

  // The old signature is refused by all three requests that take one, not only by the update that
  // replaced it.
  EXPECT_EQ(answer("/update", updateQuery("OLD", "third", oldSignature)), failureBody(kUpdateMismatch));
  EXPECT_EQ(answer("/view_coin", viewQuery("OLD", oldSignature)), failureBody(kSignatureMismatch));
  EXPECT_EQ(answer("/remove", viewQuery("OLD", oldSignature)), failureBody(kSignatureMismatch));

  // The refused update with "third" must have changed nothing, so the coin still shows "second" in
  // memory and on disk.
  EXPECT_EQ(answer("/view_coin", viewQuery("OLD", signatureOf(updated))), updated);
  CoinText expectedFile = kLoadedCoin;
  expectedFile.signature = signatureOf(updated);
  expectedFile.metadata = "second";
  EXPECT_EQ(market_.readFile("OLD"), coinFile(expectedFile));
}

// The metadata stays the same throughout, so a new signature cannot come from a change of text.
TEST_F(CoinUpdateTest, EachUpdateGivesANewSignature) {
  const std::string created = answer("/create", createQuery("SIG", "same text", "1", "1"));
  std::vector<std::string> signatures{signatureOf(created)};
  for (int i = 0; i < 5; ++i) {
    const std::string updated = answer("/update", updateQuery("SIG", "same text", signatures.back()));
    const std::string signature = signatureOf(updated);
    ASSERT_TRUE(isFreshSignature(signature)) << updated;
    // Each signature is compared with all the earlier ones, not just the last, so a return to an
    // older value would be noticed too.
    for (const std::string& earlier : signatures) EXPECT_NE(signature, earlier);
    signatures.push_back(signature);
  }
}

// A coin file named KEY whose first line is XYZ.
class CoinUpdateRenamedTest : public MarketTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(market_.writeFile("KEY", coinFile(kRenamed)));
    startServer();
  }
  static inline const CoinText kRenamed{"XYZ", 5, 6, "00112233aabbccdd", 1500000000, "named apart"};
};

// The coin is found under its file name, KEY, but its record says XYZ, and the record's name
// decides where the update is written.
TEST_F(CoinUpdateRenamedTest, WritesTheFileNamedByTheRecordsAbbreviation) {
  const std::string updated = answer("/update", updateQuery("KEY", "rewritten", kRenamed.signature));
  CoinText expected = kRenamed;
  expected.signature = signatureOf(updated);
  expected.metadata = "rewritten";
  EXPECT_EQ(updated, coinAnswer(expected));

  EXPECT_EQ(market_.entryNames(), (std::vector<std::string>{"KEY", "XYZ"}));
  // The file KEY is not touched, so it keeps the old signature and metadata while XYZ holds the
  // new ones.
  EXPECT_EQ(market_.readFile("KEY"), coinFile(kRenamed));
  EXPECT_EQ(market_.readFile("XYZ"), coinFile(expected));
}

// Coin files whose first lines name no single entry of the directory.
class CoinUpdateUnsafeNameTest : public MarketTest {
 protected:
  // Requests find the coin by fileName. The record takes its abbreviation from firstLine, which is
  // also the name an update would write to, and inJson is that name as the answer shows it.
  struct Seeded {
    std::string fileName;
    std::string firstLine;
    std::string inJson;
  };

  void SetUp() override {
    seeded_ = {
        {"UP1", "../x", "../x"},
        {"UP2", "", ""},
        {"UP3", ".", "."},
        {"UP4", "..", ".."},
        {"UP5", "a/b", "a/b"},
        {"UP6", std::string("X\0Y", 3), "X\\u0000Y"},  // cut at the NUL, the name would be X
    };
    for (const Seeded& coin : seeded_) ASSERT_TRUE(market_.writeFile(coin.fileName, coinFile(loaded(coin))));
    // A directory a, so that a write of "a/b" would have somewhere to land.
    ASSERT_TRUE(market_.writeFile("a/keep", "kept"));
    // From the market's directory, "../x" leads to x in the parent directory. What is there
    // beforehand is remembered, since such a file may exist for other reasons.
    outside_ = market_.path().parent_path() / "x";
    outsideBefore_ = readFileBytes(outside_);
    startServer();
  }

  // The seeded coins all share one signature, so the test can update each of them without looking
  // it up.
  static CoinText loaded(const Seeded& coin) {
    return {coin.firstLine, 1, 2, "1111222233334444", 1400000000, "before"};
  }

  std::vector<Seeded> seeded_;
  std::filesystem::path outside_;
  std::optional<std::string> outsideBefore_;
};

TEST_F(CoinUpdateUnsafeNameTest, SucceedsInMemoryAndWritesNoFile) {
  const std::vector<std::string> entriesBefore = market_.entryNames();
  for (const Seeded& coin : seeded_) {
    const std::string updated = answer("/update", updateQuery(coin.fileName, "after", "1111222233334444"));
    // The expected record starts as the loaded one. The name is then replaced by its JSON form,
    // because the raw first line may hold a NUL.
    CoinText expected = loaded(coin);
    expected.abrv = coin.inJson;
    expected.signature = signatureOf(updated);
    expected.metadata = "after";
    EXPECT_TRUE(isFreshSignature(expected.signature)) << coin.fileName << ": " << updated;
    EXPECT_EQ(updated, coinAnswer(expected)) << coin.fileName;
    EXPECT_EQ(answer("/view_coin", viewQuery(coin.fileName, expected.signature)), updated) << coin.fileName;
  }

  EXPECT_EQ(market_.entryNames(), entriesBefore);
  // The listing of the main directory is checked above; this one covers the subdirectory that
  // "a/b" points into.
  EXPECT_EQ(market_.entryNames("a"), std::vector<std::string>{"keep"});
  for (const Seeded& coin : seeded_) {
    // The seeded files must also stay as they were, since the update is kept in memory alone.
    EXPECT_EQ(market_.readFile(coin.fileName), coinFile(loaded(coin))) << coin.fileName;
  }
  // The content is read into a variable before the comparison, because the cleanup below may
  // delete the file and needs the same result.
  const std::optional<std::string> outsideAfter = readFileBytes(outside_);
  EXPECT_EQ(outsideAfter, outsideBefore_);
  // A stray file written there is taken away, so the next run sees the fault too.
  if (!outsideBefore_ && outsideAfter) std::filesystem::remove(outside_);
}

// Each case seeds its file, then starts the service.
class CoinUpdatePermissionTest : public MarketTest {
 protected:
  void SetUp() override {}
};

TEST_F(CoinUpdatePermissionTest, KeepsThePermissionBitsOfTheFileButNoSpecialOnes) {
  const CoinText kCoin{"PRM", 1, 1, "aaaabbbbccccdddd", 1600000000, "private"};
  struct ModeCase {
    mode_t before;
    mode_t after;
  };
  // The rewritten file belongs to the service's user: it keeps no set-user-ID,
  // set-group-ID or sticky bit.
  static const ModeCase kCases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {04755, 0755}, {03770, 0770}};
  for (const ModeCase& mode : kCases) {
    // The mode is traced in octal, the base in which the cases are written.
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode.before);
    // Each round writes the file afresh, which brings back the known signature that the round
    // before replaced.
    ASSERT_TRUE(market_.writeFile("PRM", coinFile(kCoin)));
    // The mode is set after writing and before the start, so the creation mask has no say in it.
    // For example, 04755 loses its set-user-ID bit and must end as 0755, while 0640 stays as it
    // is.
    ASSERT_EQ(::chmod(market_.file("PRM").c_str(), mode.before), 0);
    startServer();

    const std::string updated = answer("/update", updateQuery("PRM", "still private", kCoin.signature));
    CoinText expected = kCoin;
    expected.signature = signatureOf(updated);
    expected.metadata = "still private";
    EXPECT_EQ(market_.readFile("PRM"), coinFile(expected));
    EXPECT_EQ(permissionBits(market_.file("PRM")), mode.after);
    // The server is stopped so that the next round's start loads the file written anew.
    stopServer();
  }
}

TEST_F(CoinUpdateTest, RestartBringsBackWhatTheCoinFileKept) {
  const std::string metadata = metadataOf150Bytes();
  const std::string longCreated = answer("/create", createQuery("LONG", "start", "10", "20"));
  const std::string longUpdated = answer("/update", updateQuery("LONG", metadata, signatureOf(longCreated)));
  const std::string linesCreated = answer("/create", createQuery("LINES", "start", "-1", "2"));
  const std::string linesUpdated =
      answer("/update", updateQuery("LINES", "before\nafter", signatureOf(linesCreated)));
  // The timestamp is taken from the creation's answer, because an update leaves it alone.
  const CoinText longCoin{"LONG", 10, 20, signatureOf(longUpdated), timestampOf(longCreated), metadata};
  const CoinText linesCoin{"LINES", -1, 2, signatureOf(linesUpdated), timestampOf(linesCreated), "before\\nafter"};
  // These checks fix the state before the restart: memory still has the full metadata, so whatever
  // is missing afterwards was lost by way of the file.
  ASSERT_EQ(longUpdated, coinAnswer(longCoin));
  ASSERT_EQ(linesUpdated, coinAnswer(linesCoin));

  stopServer();
  startServer();

  // The file kept 100 of the 150 bytes, so the letters at the end are gone after loading.
  CoinText longKept = longCoin;
  longKept.metadata = metadata.substr(0, 100);
  CoinText linesKept = linesCoin;
  // Metadata comes back only up to its first line feed: "before\nafter" is loaded as "before".
  linesKept.metadata = "before";
  EXPECT_EQ(answer("/view_coin", viewQuery("LONG", longCoin.signature)), coinAnswer(longKept));
  EXPECT_EQ(answer("/view_coin", viewQuery("LINES", linesCoin.signature)), coinAnswer(linesKept));
}

constexpr int kConcurrentClients = 16;
// A race is lost only when requests overlap, so it is run several times.
constexpr int kRaceRounds = 10;

TEST_F(CoinCreateUpdateConcurrencyTest, OneOfSimultaneousCreationsOfOneAbbreviationSucceeds) {
  for (int round = 0; round < kRaceRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round needs an unused name, or all its clients would be refused. RACE0 to RACE9 have
    // five bytes and fit the length rule.
    const std::string abrv = "RACE" + std::to_string(round);
    std::vector<std::string> targets;
    for (int i = 0; i < kConcurrentClients; ++i) {
      // Each client sends its own metadata, so the stored coin shows whose request won.
      targets.push_back("/create?" + createQuery(abrv, "client " + std::to_string(i), "1", "1"));
    }
    const std::vector<std::string> bodies = sendAtOnce(port(), targets);

    int successes = 0;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      // The losers must get exactly this refusal. Any other body, a missing answer included, is
      // counted as a success and then fails the comparison below.
      if (bodies[i] == failureBody(kCoinExists)) continue;
      ++successes;
      const CoinText winner{abrv, 1, 1, signatureOf(bodies[i]), timestampOf(bodies[i]),
                            "client " + std::to_string(i)};
      EXPECT_EQ(bodies[i], coinAnswer(winner));
      // The file must hold the same client's record as the answer; a loser that wrote its file
      // before being refused would show here.
      EXPECT_EQ(market_.readFile(abrv), coinFile(winner));
    }
    ASSERT_EQ(successes, 1);
  }
}

TEST_F(CoinCreateUpdateConcurrencyTest, OneOfSimultaneousUpdatesWithOneSignatureSucceeds) {
  const std::string created = answer("/create", createQuery("RACE", "start", "1", "1"));
  std::string signature = signatureOf(created);
  for (int round = 0; round < kRaceRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> targets;
    for (int i = 0; i < kConcurrentClients; ++i) {
      // All clients of a round send the same signature. The first update to be applied replaces
      // it, so the others must find that theirs no longer matches.
      targets.push_back("/update?" + updateQuery("RACE", "updater " + std::to_string(i), signature));
    }
    const std::vector<std::string> bodies = sendAtOnce(port(), targets);

    int successes = 0;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      if (bodies[i] == failureBody(kUpdateMismatch)) continue;
      ++successes;
      // The timestamp is still the one from the creation, however many rounds have gone by.
      const CoinText winner{"RACE", 1, 1, signatureOf(bodies[i]), timestampOf(created),
                            "updater " + std::to_string(i)};
      EXPECT_EQ(bodies[i], coinAnswer(winner));
      // Viewing the coin with the winner's signature shows that memory agrees with the answer; the
      // file is compared next.
      EXPECT_EQ(answer("/view_coin", viewQuery("RACE", winner.signature)), bodies[i]);
      EXPECT_EQ(market_.readFile("RACE"), coinFile(winner));
      // The winner's signature is the only valid one now, and the next round needs it for its
      // requests.
      signature = winner.signature;
    }
    // The test stops here when a round has no single winner, because the next round would then
    // have no signature it could rely on.
    ASSERT_EQ(successes, 1);
  }
}

}  // namespace
}  // namespace corvane::testing
