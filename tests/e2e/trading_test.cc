// End-to-end tests of buying and selling: the order of the checks, the strict
// amount, the money and stock tests, the changes a trade makes, the answer
// (the coin with its signature withheld), and trades from many clients at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "market/failure_messages.h"
#include "support/answer_json.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

constexpr std::string_view kPassword = "pw";
constexpr std::string_view kTradePaths[] = {"/buy", "/sell"};

// What a test needs of a coin to predict the answers about it.
struct CoinRecord {
  std::string abrv;
  std::string signature;
  long long timestamp = 0;
  std::string metadata;
};

// The exact answer for a coin: all six members in field order.
std::string coinJson(const CoinRecord& coin, long long value, long long amount, std::string_view signature) {
  return coinAnswer({coin.abrv, value, amount, std::string(signature), coin.timestamp, coin.metadata});
}

// The answer of a trade, which withholds the signature.
std::string tradedCoinJson(const CoinRecord& coin, long long value, long long amount) {
  return coinJson(coin, value, amount, "");
}

// The answer of viewing the coin with its signature.
std::string viewedCoinJson(const CoinRecord& coin, long long value, long long amount) {
  return coinJson(coin, value, amount, coin.signature);
}

// "abrv=..&username=..&password=..&amt=" followed by amt as raw query text.
std::string tradeQuery(std::string_view abrv, std::string_view user, std::string_view rawAmt) {
  // amt stays outside query() so that texts such as %2B5 or 5%20 reach the service just as the
  // test wrote them.
  return query({{"abrv", abrv}, {"username", user}, {"password", kPassword}}) + "&amt=" + std::string(rawAmt);
}

struct FailureCase {
  std::string_view query;
  std::string_view message;
};

// Expected answers follow one model. A user starts with 1000 money. Buying n shares adds 10n to
// the coin's value, takes n from its amount and takes n from the user's money, and selling does
// the reverse. The money test is separate from that charge: it requires n times the current value
// to be at most the user's money. Two shares at 400 need 800, which 1000 covers, and leave value
// 420 and money 998.
class TradingTest : public MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so this stops
    // before a request goes to a service that may not be running.
    if (HasFatalFailure()) return;
    registerUser("buyer");
  }

  CoinRecord createCoin(std::string_view abrv, long long value, long long amount,
                        std::string_view metadata = "for sale") {
    // Signature and timestamp are taken from the answer and put back into the expected text, so
    // the comparison proves the other members and the exact layout. A missing one falls back to an
    // empty string or 0 and makes the comparison fail.
    const std::string body = answer("/create", query({{"abrv", abrv},
                                                      {"metadata", metadata},
                                                      {"value", std::to_string(value)},
                                                      {"amt", std::to_string(amount)}}));
    CoinRecord coin;
    coin.abrv = abrv;
    coin.signature = stringMember(body, "Signature").value_or("");
    coin.timestamp = integerMember(body, "Timestamp").value_or(0);
    coin.metadata = metadata;
    EXPECT_EQ(body, viewedCoinJson(coin, value, amount)) << "creating " << abrv;
    return coin;
  }

  void registerUser(const std::string& name) {
    const std::string body = answer("/register_user", query({{"username", name}, {"password", kPassword}}));
    const auto hash = stringMember(body, "PasswordHash");
    ASSERT_TRUE(hash.has_value()) << body;
    hashes_[name] = *hash;
  }

  std::string buy(std::string_view abrv, std::string_view rawAmt, std::string_view user = "buyer") {
    return answer("/buy", tradeQuery(abrv, user, rawAmt));
  }

  std::string sell(std::string_view abrv, std::string_view rawAmt, std::string_view user = "buyer") {
    return answer("/sell", tradeQuery(abrv, user, rawAmt));
  }

  std::string wallet(const std::string& user = "buyer") {
    return answer("/view_wallet", query({{"username", user}, {"password", kPassword}}));
  }

  // The exact wallet answer of a user registered by this fixture.
  std::string walletJson(const std::string& user, long long money, const Holdings& holdings = {}) {
    // operator[] inserts an empty hash for a name not yet registered, so registerUser must come
    // first.
    return userAnswer(user, hashes_[user], money, holdings);
  }

  // Every coin's Value and Amount and buyer's wallet, to show that nothing changed.
  std::string marketState() { return answer("/list_coins") + wallet(); }

  std::map<std::string, std::string> hashes_;
};

// The checks run in this order: abbreviation, name, password present, amount present, amount an
// integer, coin exists, user registered, password correct. Rows with several faults pin the order,
// as the earliest failing check gives the answer: NOPE with ghost and amt=1 reports the coin, not
// the user.
TEST_F(TradingTest, SharedChecksAnswerInOrderForBuyAndSell) {
  createCoin("ABC", 100, 10);
  const FailureCase cases[] = {
      {"", kAbbreviationRule},
      {"username=buyer&password=pw&amt=1", kAbbreviationRule},
      {"abrv=&username=buyer&password=pw&amt=1", kAbbreviationRule},
      {"abrv=AB&username=buyer&password=pw&amt=1", kAbbreviationRule},
      {"abrv=ABCDEFG&username=buyer&password=pw&amt=1", kAbbreviationRule},
      {"abrv=ABC", kNameMissing},
      {"abrv=ABC&username=&password=pw&amt=1", kNameMissing},
      {"abrv=ABC&username=buyer&amt=1", kPasswordMissing},
      {"abrv=ABC&username=buyer&password=&amt=1", kPasswordMissing},
      {"abrv=ABC&username=buyer&password=pw", kAmountMissing},
      {"abrv=ABC&username=buyer&password=pw&amt=", kAmountMissing},
      // Neither the coin nor the user exists: the amount is tested first.
      {"abrv=NOPE&username=ghost&password=x", kAmountMissing},
      {"abrv=NOPE&username=ghost&password=x&amt=1.5", kAmountNotInt},
      {"abrv=NOPE&username=ghost&password=x&amt=1", kNoSuchCoin},
      {"abrv=abc&username=buyer&password=pw&amt=1", kNoSuchCoin},  // abbreviations match exact bytes
      {"abrv=ABC&username=ghost&password=pw&amt=1", kNotRegistered},
      {"abrv=ABC&username=Buyer&password=pw&amt=1", kNotRegistered},
      // A wrong password is reported before anything about the amount's value.
      {"abrv=ABC&username=buyer&password=bad&amt=1", kWrongPassword},
      {"abrv=ABC&username=buyer&password=bad&amt=0", kWrongPassword},
      {"abrv=ABC&username=buyer&password=bad&amt=-3", kWrongPassword},
      {"abrv=ABC&username=buyer&password=PW&amt=1", kWrongPassword},
  };
  const std::string before = marketState();
  for (std::string_view path : kTradePaths) {
    for (const FailureCase& c : cases) {
      EXPECT_EQ(answer(path, c.query), failureBody(c.message)) << path << "?" << c.query;
    }
  }
  EXPECT_EQ(marketState(), before);
}

// After the password come the stock test, the test for a positive amount and the money test, in
// that order. The stock test asks only whether the coin's amount is above 0: 11 shares of ABC
// exceed its 10, yet the answer is about money.
TEST_F(TradingTest, PurchaseChecksAnswerInOrder) {
  createCoin("ABC", 100, 10);
  createCoin("NIL", 1, 0);
  createCoin("NEG", 1, -5);
  const FailureCase cases[] = {
      {"abrv=ABC&username=buyer&password=bad&amt=11", kWrongPassword},  // before the money test
      {"abrv=NIL&username=buyer&password=bad&amt=1", kWrongPassword},   // before the stock test
      {"abrv=NIL&username=buyer&password=pw&amt=1", kNoSharesLeft},
      {"abrv=NIL&username=buyer&password=pw&amt=0", kNoSharesLeft},  // the stock test comes first
      {"abrv=NEG&username=buyer&password=pw&amt=-3", kNoSharesLeft},
      {"abrv=ABC&username=buyer&password=pw&amt=0", kAmountNotPositive},
      {"abrv=ABC&username=buyer&password=pw&amt=-3", kAmountNotPositive},
      {"abrv=ABC&username=buyer&password=pw&amt=11", kNotEnoughMoney},  // 1100 > 1000
  };
  const std::string before = marketState();
  for (const FailureCase& c : cases) {
    EXPECT_EQ(answer("/buy", c.query), failureBody(c.message)) << "/buy?" << c.query;
  }
  EXPECT_EQ(marketState(), before);
}

// A sale tests the password, then a positive amount, then the seller's holdings.
TEST_F(TradingTest, SaleChecksAnswerInOrder) {
  const CoinRecord abc = createCoin("ABC", 100, 10);
  createCoin("NIL", 1, 0);
  ASSERT_EQ(buy("ABC", "2"), tradedCoinJson(abc, 120, 8));
  const FailureCase cases[] = {
      {"abrv=ABC&username=buyer&password=bad&amt=5", kWrongPassword},  // before the holdings test
      {"abrv=ABC&username=buyer&password=pw&amt=0", kAmountNotPositive},
      {"abrv=ABC&username=buyer&password=pw&amt=-3", kAmountNotPositive},
      {"abrv=NIL&username=buyer&password=pw&amt=0", kAmountNotPositive},  // a sale has no stock test
      {"abrv=ABC&username=buyer&password=pw&amt=3", kNotEnoughCoins},     // holds 2
      {"abrv=NIL&username=buyer&password=pw&amt=1", kNotEnoughCoins},     // never bought
  };
  const std::string before = marketState();
  for (const FailureCase& c : cases) {
    EXPECT_EQ(answer("/sell", c.query), failureBody(c.message)) << "/sell?" << c.query;
  }
  EXPECT_EQ(marketState(), before);
  EXPECT_EQ(wallet(), walletJson("buyer", 998, {{"ABC", 2}}));
}

TEST_F(TradingTest, AmountMustBeAStrict32BitDecimal) {
  // Ten shares less the five bought next leave stock, so /buy passes its stock test and reaches
  // the test for a positive amount. With none left, the amounts below 1 would get kNoSharesLeft
  // instead.
  createCoin("ABC", 0, 10);
  ASSERT_EQ(integerMember(buy("ABC", "5"), "Amount"), 5);  // something to sell
  // The first two lie one step outside the 32-bit range. 4294967297 is 2^32 + 1, which would
  // become 1 if cut to 32 bits, and the fourth value exceeds 64 bits as well.
  const std::string_view notIntegers[] = {
      "2147483648", "-2147483649", "4294967297", "99999999999999999999",
      "1.5",        "1e3",         "0x10",       "1_000",
      "abc",        "5a",          "--5",        "%2B-5",
      "%2B",        "-",           "%205",       "5%20",
      "+5",  // a raw plus sign decodes to a space
  };
  const std::string_view validButNotPositive[] = {"0", "00", "-0", "%2B0", "-3", "-2147483648"};
  const std::string before = marketState();
  for (std::string_view path : kTradePaths) {
    for (std::string_view amt : notIntegers) {
      EXPECT_EQ(answer(path, tradeQuery("ABC", "buyer", amt)), failureBody(kAmountNotInt)) << path << " amt=" << amt;
    }
    for (std::string_view amt : validButNotPositive) {
      EXPECT_EQ(answer(path, tradeQuery("ABC", "buyer", amt)), failureBody(kAmountNotPositive))
          << path << " amt=" << amt;
    }
  }
  EXPECT_EQ(marketState(), before);
}

TEST_F(TradingTest, ValidAmountsTradeTheirNumberOfShares) {
  // At price 0 every purchase is affordable, so the largest amount goes through too.
  const CoinRecord zero = createCoin("ZRO", 0, 1);
  const std::pair<std::string_view, long long> amounts[] = {
      {"1", 1}, {"007", 7}, {"%2B5", 5}, {"2147483647", 2147483647}};
  for (const auto& [amt, shares] : amounts) {
    // Each round sells what it bought, so every purchase starts from value 0 and amount 1. With
    // 007 the purchase gives value 70, amount -6 and money 993, and the sale returns them to 0, 1
    // and 1000.
    EXPECT_EQ(buy("ZRO", amt), tradedCoinJson(zero, 10 * shares, 1 - shares)) << "buy amt=" << amt;
    EXPECT_EQ(integerMember(wallet(), "Money"), 1000 - shares) << "after buying amt=" << amt;
    EXPECT_EQ(sell("ZRO", amt), tradedCoinJson(zero, 0, 1)) << "sell amt=" << amt;
  }
  EXPECT_EQ(wallet(), walletJson("buyer", 1000, {{"ZRO", 0}}));
}

// The product may equal the money: 2 shares at 500 make 1000 and pass, while 2 at 501 make 1002
// and fail. A negative value gives a negative product, so 50 shares at -100 pass.
TEST_F(TradingTest, MoneyTestComparesSharesTimesCurrentPrice) {
  struct MoneyCase {
    long long value;
    long long shares;
    bool affordable;
  };
  const MoneyCase cases[] = {
      {400, 2, true},   {400, 3, false}, {500, 2, true},   {501, 2, false}, {1000, 1, true},
      {1001, 1, false}, {1, 1000, true}, {1, 1001, false}, {0, 5000, true}, {-100, 50, true},
  };
  int index = 0;
  for (const MoneyCase& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.value) + ", shares " + std::to_string(c.shares));
    // Each case has its own user and coin, so money starts at 1000 and the value is untouched by
    // earlier cases. The name is built before index++ below, so both carry the same number.
    const std::string user = "user" + std::to_string(index);
    const CoinRecord coin = createCoin("MNY" + std::to_string(index++), c.value, 100000);
    registerUser(user);
    const std::string body = buy(coin.abrv, std::to_string(c.shares), user);
    if (c.affordable) {
      EXPECT_EQ(body, tradedCoinJson(coin, c.value + 10 * c.shares, 100000 - c.shares));
      EXPECT_EQ(wallet(user), walletJson(user, 1000 - c.shares, {{coin.abrv, c.shares}}));
    } else {
      EXPECT_EQ(body, failureBody(kNotEnoughMoney));
      EXPECT_EQ(wallet(user), walletJson(user, 1000));
    }
  }
}

TEST_F(TradingTest, PurchaseMovesStockPriceHoldingsAndMoney) {
  const CoinRecord abc = createCoin("ABC", 400, 10);
  const std::string before = marketState();
  EXPECT_EQ(buy("ABC", "3"), failureBody(kNotEnoughMoney));  // 1200 > 1000
  EXPECT_EQ(marketState(), before);

  EXPECT_EQ(buy("ABC", "2"), tradedCoinJson(abc, 420, 8));
  EXPECT_EQ(wallet(), walletJson("buyer", 998, {{"ABC", 2}}));
  EXPECT_EQ(answer("/list_coins"), "{\"ABC\":{\"Abrv\":\"ABC\",\"Value\":420,\"Amount\":8,\"Timestamp\":" +
                                       std::to_string(abc.timestamp) + "}}\n");
}

TEST_F(TradingTest, EachPurchaseIsTestedAtThePriceOfThatMoment) {
  const CoinRecord coin = createCoin("ABC", 995, 10);
  EXPECT_EQ(buy("ABC", "1"), tradedCoinJson(coin, 1005, 9));  // 995 <= 1000
  // Now 1005 > 999; the price before the first purchase would still pass.
  EXPECT_EQ(buy("ABC", "1"), failureBody(kNotEnoughMoney));
  EXPECT_EQ(wallet(), walletJson("buyer", 999, {{"ABC", 1}}));

  const CoinRecord cheap = createCoin("LOW", 400, 10);
  EXPECT_EQ(buy("LOW", "1"), tradedCoinJson(cheap, 410, 9));
  EXPECT_EQ(buy("LOW", "1"), tradedCoinJson(cheap, 420, 8));
  EXPECT_EQ(wallet(), walletJson("buyer", 997, {{"ABC", 1}, {"LOW", 2}}));
}

TEST_F(TradingTest, PurchaseBeyondTheStockLeavesItNegativeUntilSalesRefillIt) {
  const CoinRecord coin = createCoin("ABC", 1, 2);
  // Five shares pass although two are in stock, because any amount above 0 satisfies the stock
  // test; 2 - 5 leaves -3.
  EXPECT_EQ(buy("ABC", "5"), tradedCoinJson(coin, 51, -3));
  for (std::string_view amt : {"1", "0", "-3"}) {
    EXPECT_EQ(buy("ABC", amt), failureBody(kNoSharesLeft)) << "amt=" << amt;
  }
  EXPECT_EQ(sell("ABC", "3"), tradedCoinJson(coin, 21, 0));
  EXPECT_EQ(buy("ABC", "1"), failureBody(kNoSharesLeft));
  EXPECT_EQ(sell("ABC", "1"), tradedCoinJson(coin, 11, 1));
  EXPECT_EQ(buy("ABC", "1"), tradedCoinJson(coin, 21, 0));
  EXPECT_EQ(wallet(), walletJson("buyer", 1000 - 6 + 4, {{"ABC", 2}}));
}

TEST_F(TradingTest, FreeCoinCanDriveMoneyNegative) {
  const CoinRecord coin = createCoin("ZRO", 0, 10000);
  createCoin("TWO", 0, 10);
  // The money test sees 5000 * 0 = 0, but the charge is one per share, so money goes from 1000 to
  // -4000.
  EXPECT_EQ(buy("ZRO", "5000"), tradedCoinJson(coin, 50000, 5000));
  EXPECT_EQ(wallet(), walletJson("buyer", -4000, {{"ZRO", 5000}}));

  const std::string before = marketState();
  EXPECT_EQ(buy("ZRO", "5000"), failureBody(kNotEnoughMoney));
  EXPECT_EQ(buy("TWO", "1"), failureBody(kNotEnoughMoney));  // 0 shares' worth is more than -4000
  EXPECT_EQ(marketState(), before);
}

TEST_F(TradingTest, MoneyTestUsesTheExactProduct) {
  // The first purchase of 2^30 shares passes at price 0 and sets up the second: the value becomes
  // 10 * 2^30, about half the stock is left so the stock test passes, and money is -1073740824.
  const CoinRecord coin = createCoin("BIG", 0, 2147483647);
  EXPECT_EQ(buy("BIG", "1073741824"), tradedCoinJson(coin, 10737418240, 1073741823));
  const std::string holdingsBefore = walletJson("buyer", 1000 - 1073741824, {{"BIG", 1073741824}});
  ASSERT_EQ(wallet(), holdingsBefore);

  // 1073741824 * 10737418240 = 10 * 2^60 lies beyond 64 bits; wrapped it would be negative and pass.
  const std::string before = marketState();
  EXPECT_EQ(buy("BIG", "1073741824"), failureBody(kNotEnoughMoney));
  EXPECT_EQ(marketState(), before);
  EXPECT_EQ(wallet(), holdingsBefore);
}

TEST_F(TradingTest, SaleUndoesAPurchase) {
  const CoinRecord coin = createCoin("ABC", 400, 10);
  EXPECT_EQ(buy("ABC", "1"), tradedCoinJson(coin, 410, 9));
  EXPECT_EQ(sell("ABC", "1"), tradedCoinJson(coin, 400, 10));
  // Selling out leaves an entry of 0 in the wallet, whereas a coin never bought has no entry.
  EXPECT_EQ(wallet(), walletJson("buyer", 1000, {{"ABC", 0}}));
  EXPECT_EQ(sell("ABC", "1"), failureBody(kNotEnoughCoins));
}

TEST_F(TradingTest, SaleOfACoinNeverBoughtCreatesNoHoldings) {
  createCoin("ABC", 10, 10);
  const CoinRecord owned = createCoin("OWN", 10, 10);
  // The refused sale must not add a zero entry for ABC; this is checked with an empty wallet here
  // and with another coin held below.
  EXPECT_EQ(sell("ABC", "1"), failureBody(kNotEnoughCoins));
  EXPECT_EQ(wallet(), walletJson("buyer", 1000));
  EXPECT_EQ(buy("OWN", "1"), tradedCoinJson(owned, 20, 9));
  EXPECT_EQ(sell("ABC", "1"), failureBody(kNotEnoughCoins));
  EXPECT_EQ(wallet(), walletJson("buyer", 999, {{"OWN", 1}}));
}

// Holdings go by abbreviation and survive the coin's removal, but a trade looks up the coin first,
// so they can't be sold until a coin of that name exists again.
TEST_F(TradingTest, HoldingsOutliveTheCoinAndSellIntoItsSuccessor) {
  const CoinRecord old = createCoin("OLD", 0, 100);
  ASSERT_EQ(buy("OLD", "50"), tradedCoinJson(old, 500, 50));
  ASSERT_EQ(answer("/remove", query({{"abrv", "OLD"}, {"signature", old.signature}})), viewedCoinJson(old, 500, 50));
  EXPECT_EQ(wallet(), walletJson("buyer", 950, {{"OLD", 50}}));
  EXPECT_EQ(buy("OLD", "1"), failureBody(kNoSuchCoin));
  EXPECT_EQ(sell("OLD", "1"), failureBody(kNoSuchCoin));

  const CoinRecord successor = createCoin("OLD", 100, 7);
  // The sale applies to the new coin's figures: 100 - 500 gives -400, 7 + 50 gives 57, and money
  // rises from 950 to 1000.
  EXPECT_EQ(sell("OLD", "50"), tradedCoinJson(successor, -400, 57));
  EXPECT_EQ(wallet(), walletJson("buyer", 1000, {{"OLD", 0}}));
}

TEST_F(TradingTest, TradeAnswersWithholdTheSignatureButKeepIt) {
  const CoinRecord coin = createCoin("ABC", 400, 10, "shown in every trade");
  // Makes sure there is a signature to withhold; with an empty one, traded and viewed answers
  // would be identical.
  ASSERT_EQ(coin.signature.size(), 16u);
  EXPECT_EQ(buy("ABC", "2"), tradedCoinJson(coin, 420, 8));
  EXPECT_EQ(sell("ABC", "1"), tradedCoinJson(coin, 410, 9));
  // The stored signature is untouched and still grants access.
  EXPECT_EQ(answer("/view_coin", query({{"abrv", "ABC"}, {"signature", coin.signature}})),
            viewedCoinJson(coin, 410, 9));
}

// Coins placed as files before start: one whose first line differs from its
// file name, and the restricted coin.
class FileCoinTradingTest : public TradingTest {
 protected:
  void SetUp() override {
    // The files must be in place before the base SetUp, which starts the service. Their lines are
    // abbreviation, value, amount, signature, timestamp and metadata.
    ASSERT_TRUE(market_.writeFile("KEY", "REC\n400\n10\n0123456789abcdef\n1638316800\nfrom a file"));
    ASSERT_TRUE(market_.writeFile("FLG", "FLG\n10\n5\nfedcba9876543210\n1638316800\nrestricted"));
    TradingTest::SetUp();
  }

  // These repeat the file contents above and must match them. The abbreviation is REC, not KEY,
  // because answers show the record's own.
  const CoinRecord loaded_{"REC", "0123456789abcdef", 1638316800, "from a file"};
  const CoinRecord restricted_{"FLG", "fedcba9876543210", 1638316800, "restricted"};
};

// Requests find the coin by its file name KEY, while the purchase is credited to REC. Selling KEY
// then finds no holdings under KEY, and selling REC finds no coin under REC, so the 2 shares stay
// in the wallet.
TEST_F(FileCoinTradingTest, PurchaseCreditsTheRecordsAbbreviationAndSaleDebitsTheKey) {
  EXPECT_EQ(buy("KEY", "2"), tradedCoinJson(loaded_, 420, 8));
  EXPECT_EQ(wallet(), walletJson("buyer", 998, {{"REC", 2}}));
  EXPECT_EQ(sell("KEY", "1"), failureBody(kNotEnoughCoins));
  EXPECT_EQ(sell("REC", "1"), failureBody(kNoSuchCoin));
  EXPECT_EQ(buy("REC", "1"), failureBody(kNoSuchCoin));
  EXPECT_EQ(wallet(), walletJson("buyer", 998, {{"REC", 2}}));
}

TEST_F(FileCoinTradingTest, RestrictedCoinFromAFileTradesLikeAnyOther) {
  EXPECT_EQ(buy("FLG", "3"), tradedCoinJson(restricted_, 40, 2));
  EXPECT_EQ(sell("FLG", "1"), tradedCoinJson(restricted_, 30, 3));
  EXPECT_EQ(wallet(), walletJson("buyer", 998, {{"FLG", 2}}));
}

// ---- Many clients at once ----

constexpr int kTraders = 12;
// With at most 3 shares a trade, 12 traders buy at most 12 * 50 * 3 = 1800 shares, moving the
// price by no more than 18000.
constexpr int kTradesPerTrader = 50;
constexpr int kMinObservations = 20;
constexpr int kMaxObservations = 400;
// A price this low stays negative through every purchase of the test, so each
// purchase is affordable and the traders can predict every answer.
constexpr long long kHotValue = -2147483648LL;
// Far more than the traders can buy, so the stock test can't refuse a purchase.
constexpr long long kHotAmount = 2147483647LL;

// True when the coin's Value and Amount moved by whole trades from the start.
bool hotStateConsistent(long long value, long long amount) {
  // With 3 shares net bought the value is 30 above the start and the amount 3 below, and 30 == 10
  // * 3. A state with one of the two updated and the other not breaks the equality.
  return value - kHotValue == 10 * (kHotAmount - amount);
}

// Holds every client until all have connected, so that their requests overlap.
class StartGate {
 public:
  // parties must equal the number of threads that call arriveAndWait(); with fewer arrivals they
  // would wait forever.
  explicit StartGate(int parties) : waiting_(parties) {}

  // The last arrival brings the count to 0, wakes the others and passes its own wait at once. The
  // count isn't reset, so a gate works for one use.
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) opened_.notify_all();
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_;
};

// GET over a kept-alive connection; returns the body or an error description.
bool getKeptAlive(HttpConnection& connection, const std::string& target, std::string& body, std::string& error) {
  if (!connection.sendRaw(formatRequest("GET", target, {{"Host", "127.0.0.1"}}))) {
    error = target + ": send failed: " + connection.error();
    return false;
  }
  const std::optional<HttpResponse> response = connection.readResponse();
  // A refused trade also arrives with status 200, so it counts as success here and the caller
  // judges the body.
  if (!response || response->status != 200) {
    error = target + ": no answer: " + connection.error();
    return false;
  }
  body = response->body;
  return true;
}

// Written by one trader thread and read by the test after joining it, so it needs no lock.
struct TraderLog {
  long long bought = 0;
  long long sold = 0;
  bool everBought = false;
  std::vector<std::string> errors;
};

// Runs one user's trades; each sale is predicted from the user's own holdings,
// which nobody else touches.
void runTrader(int port, int index, StartGate& gate, TraderLog& log) {
  HttpConnection connection;
  const bool connected = connection.connect(port);
  // Arrives even when the connection failed, since the other threads would otherwise wait at the
  // gate forever.
  gate.arriveAndWait();
  if (!connected) {
    log.errors.push_back("connect: " + connection.error());
    return;
  }
  // A fixed seed per trader gives each the same choices on every run with the same standard
  // library; the order among traders still varies.
  std::mt19937 random(static_cast<unsigned>(index) + 1u);
  std::uniform_int_distribution<int> shareCount(1, 3);
  std::bernoulli_distribution buying(0.55);
  const std::string user = "trader" + std::to_string(index);
  for (int trade = 0; trade < kTradesPerTrader; ++trade) {
    const bool isBuy = buying(random);
    const int shares = shareCount(random);
    // A purchase is affordable at the negative price. A sale needs enough shares left: with 5
    // bought and 4 sold, selling 2 must be refused.
    const bool expectSuccess = isBuy || log.bought - log.sold >= shares;
    const std::string target =
        std::string(isBuy ? "/buy?" : "/sell?") + tradeQuery("HOT", user, std::to_string(shares));
    std::string body;
    std::string error;
    if (!getKeptAlive(connection, target, body, error)) {
      log.errors.push_back(error);
      return;
    }
    const bool succeeded = body.rfind("{\"Abrv\":\"HOT\"", 0) == 0;
    // Reports an outcome other than the predicted one, and a refusal for any reason but missing
    // coins.
    if (succeeded != expectSuccess || (!succeeded && body != failureBody(kNotEnoughCoins))) {
      log.errors.push_back(user + " trade " + std::to_string(trade) + ": " + body);
    }
    if (succeeded) {
      const long long value = integerMember(body, "Value").value_or(0);
      const long long amount = integerMember(body, "Amount").value_or(0);
      if (!hotStateConsistent(value, amount)) log.errors.push_back("inconsistent trade answer: " + body);
      (isBuy ? log.bought : log.sold) += shares;
      log.everBought = log.everBought || isBuy;
    }
  }
}

// Takes listings and wallets while the trades run; each must show whole trades only.
void runObserver(int port, StartGate& gate, const std::atomic<bool>& tradingDone, std::vector<std::string>& errors) {
  HttpConnection connection;
  const bool connected = connection.connect(port);
  gate.arriveAndWait();
  if (!connected) {
    errors.push_back("observer connect: " + connection.error());
    return;
  }
  for (int i = 0; i < kMaxObservations && (i < kMinObservations || !tradingDone.load()); ++i) {
    std::string body;
    std::string error;
    // Even rounds list the coins and odd rounds view a wallet. With 12 traders, i % kTraders is
    // odd in those rounds, so the wallets are those of trader1, trader3 and so on.
    const bool listing = i % 2 == 0;
    const std::string trader = "trader" + std::to_string(i % kTraders);
    const std::string target =
        listing ? "/list_coins" : "/view_wallet?" + query({{"username", trader}, {"password", kPassword}});
    if (!getKeptAlive(connection, target, body, error)) {
      errors.push_back(error);
      return;
    }
    if (listing) {
      const auto value = integerMember(body, "Value");
      const auto amount = integerMember(body, "Amount");
      if (!value || !amount || !hotStateConsistent(*value, *amount)) errors.push_back("listing: " + body);
    } else {
      // Money falls by one per share bought and rises by one per share sold.
      const long long held = integerMember(body, "HOT").value_or(0);
      // After buying 3 and selling 1, money is 998 and 2 shares are held. A wallet without HOT
      // counts as holding 0.
      if (integerMember(body, "Money").value_or(0) + held != 1000) errors.push_back("wallet: " + body);
    }
  }
}

TEST_F(TradingTest, ConcurrentTradesAddUpExactly) {
  const CoinRecord hot = createCoin("HOT", kHotValue, kHotAmount);
  for (int i = 0; i < kTraders; ++i) registerUser("trader" + std::to_string(i));
  // registerUser can fail without ending this test, so this stops before the threads start.
  ASSERT_FALSE(HasFailure());

  std::vector<TraderLog> logs(kTraders);
  std::vector<std::string> observerErrors;
  std::atomic<bool> tradingDone{false};
  StartGate gate(kTraders + 1);
  std::thread observer(runObserver, port(), std::ref(gate), std::cref(tradingDone), std::ref(observerErrors));
  std::vector<std::thread> traders;
  for (int i = 0; i < kTraders; ++i) traders.emplace_back(runTrader, port(), i, std::ref(gate), std::ref(logs[i]));
  for (std::thread& trader : traders) trader.join();
  // Must precede observer.join(), or the observer would go on to its maximum number of requests.
  tradingDone = true;
  observer.join();

  long long bought = 0;
  long long sold = 0;
  for (int i = 0; i < kTraders; ++i) {
    const TraderLog& log = logs[i];
    for (const std::string& error : log.errors) ADD_FAILURE() << error;
    bought += log.bought;
    sold += log.sold;
    const std::string user = "trader" + std::to_string(i);
    // A trader that sold everything still has a HOT entry of 0; one that never bought has none.
    const Holdings holdings = log.everBought ? Holdings{{"HOT", log.bought - log.sold}} : Holdings{};
    EXPECT_EQ(wallet(user), walletJson(user, 1000 - log.bought + log.sold, holdings));
  }
  for (const std::string& error : observerErrors) ADD_FAILURE() << error;
  // Guards against a run in which one kind of trade never succeeded, which would leave the totals
  // untested.
  EXPECT_GT(bought, 0);
  EXPECT_GT(sold, 0);
  // The final figures must reflect every successful trade; an update lost between two clients
  // would leave them off. A net purchase of 100 shares gives a value 1000 higher and an amount 100
  // lower.
  EXPECT_EQ(answer("/view_coin", query({{"abrv", "HOT"}, {"signature", hot.signature}})),
            viewedCoinJson(hot, kHotValue + 10 * (bought - sold), kHotAmount - bought + sold));
}

}  // namespace
}  // namespace corvane::testing
