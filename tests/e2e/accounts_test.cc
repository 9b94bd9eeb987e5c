// End-to-end tests of registration and the wallet view: the user record as
// answered, the order of the checks, and what the password check accepts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/failure_messages.h"
#include "support/answer_json.h"
#include "support/market_fixture.h"

namespace corvane::testing {
namespace {

// Base64 of the SHA-1 digest of "abc" (a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d).
constexpr std::string_view kDigestOfAbc = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";

// The query is raw text, so a case can leave a parameter out, send it empty or add an unknown one.
struct FailureCase {
  std::string_view query;
  std::string_view message;
};

// The helpers hand back the whole answer body, so a test can compare a complete record or a
// refusal with one string comparison.
class AccountsTest : public MarketTest {
 protected:
  std::string registerUser(std::string_view name, std::string_view password) {
    return answer("/register_user", query({{"username", name}, {"password", password}}));
  }

  // Registers the user and returns the Base64 digest from the answer.
  std::string registeredHash(std::string_view name, std::string_view password) {
    const std::string body = registerUser(name, password);
    const auto hash = stringMember(body, "PasswordHash");
    // The ASSERT macros need a function that returns void, so a missing digest is recorded with
    // EXPECT and an empty string goes back to the caller.
    EXPECT_TRUE(hash.has_value()) << body;
    return hash.value_or("");
  }

  std::string wallet(std::string_view name, std::string_view password) {
    return answer("/view_wallet", query({{"username", name}, {"password", password}}));
  }

  // Creates a coin that anyone can afford at any amount; returns its signature.
  std::string createFreeCoin(std::string_view abrv) {
    // The amount of 100 is more than these tests buy of any one coin.
    const std::string body =
        answer("/create", query({{"abrv", abrv}, {"metadata", "m"}, {"value", "0"}, {"amt", "100"}}));
    const auto signature = stringMember(body, "Signature");
    EXPECT_TRUE(signature.has_value()) << body;
    return signature.value_or("");
  }

  void trade(std::string_view path, std::string_view abrv, std::string_view user, std::string_view password,
             std::string_view amt) {
    const std::string body =
        answer(path, query({{"abrv", abrv}, {"username", user}, {"password", password}, {"amt", amt}}));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // body begins with the coin record's first member. A refusal does not, and the message then
    // shows its text.
    EXPECT_EQ(body.rfind("{\"Abrv\":", 0), 0u) << path << " " << abrv << ": " << body;
  }
};

TEST_F(AccountsTest, RegistrationFailuresAnswerTheFirstFailedCheck) {
  // The duplicate cases below need a name that is already taken.
  registerUser("buyer", "pw");
  const FailureCase cases[] = {
      {"", kUsernameMissing},
      {"password=pw", kUsernameMissing},
      {"username=&password=pw", kUsernameMissing},
      {"other=1", kUsernameMissing},
      {"username=ops", kRegistrationPasswordMissing},
      {"username=ops&password=", kRegistrationPasswordMissing},
      {"username=buyer", kRegistrationPasswordMissing},  // missing password before the duplicate test
      {"username=buyer&password=pw", kAlreadyRegistered},
      {"username=buyer&password=other", kAlreadyRegistered},
  };
  // Registration tests the username, then the password, then whether the name is taken. An empty
  // value counts the same as a missing one.
  for (const FailureCase& c : cases) {
    EXPECT_EQ(answer("/register_user", c.query), failureBody(c.message)) << "query: " << c.query;
  }
  // None of the failures made a record: ops is still free.
  EXPECT_EQ(stringMember(registerUser("ops", "pw"), "Name"), "ops");
}

TEST_F(AccountsTest, RegistrationAnswersAFreshRecordWithThePasswordDigest) {
  // A new user starts with 1000 in money and no holdings.
  EXPECT_EQ(registerUser("buyer", "abc"), userAnswer("buyer", kDigestOfAbc, 1000));
  // The digest is taken over the decoded bytes, so an encoded "abc" digests alike.
  EXPECT_EQ(answer("/register_user", "username=ops&password=%61%62%63"), userAnswer("ops", kDigestOfAbc, 1000));

  const std::string payer = registeredHash("payer", "correct horse");
  const std::string acct = registeredHash("acct", "correct horse");
  // A SHA-1 digest has 20 bytes. Base64 turns the first 18 into 24 characters and the last two
  // into three more and one "=", which makes 28.
  EXPECT_EQ(payer.size(), 28u);
  EXPECT_EQ(payer.back(), '=');
  // The name takes no part in the digest, so two users with the same password get equal ones.
  EXPECT_EQ(payer, acct);
  EXPECT_NE(payer, kDigestOfAbc);

  EXPECT_EQ(wallet("buyer", "abc"), userAnswer("buyer", kDigestOfAbc, 1000));
}

TEST_F(AccountsTest, NameIsAnsweredUnderTheTextRules) {
  const std::string hash = registeredHash("Zo\xc3\xab <&>", "pw");
  EXPECT_EQ(wallet("Zo\xc3\xab <&>", "pw"), userAnswer("Zo\xc3\xab \\u003c\\u0026\\u003e", hash, 1000));
}

TEST_F(AccountsTest, DuplicateRegistrationLeavesTheRecordAsItWas) {
  const std::string hash = registeredHash("buyer", "first");
  createFreeCoin("ABC");
  // The purchase makes the record differ from a fresh one. Three coins cost 3, although the coin's
  // value is 0, so the money is 1000 - 3 = 997; a record made anew would show 1000 and no coins.
  trade("/buy", "ABC", "buyer", "first", "3");
  const std::string before = userAnswer("buyer", hash, 997, {{"ABC", 3}});
  ASSERT_EQ(wallet("buyer", "first"), before);

  EXPECT_EQ(registerUser("buyer", "second"), failureBody(kAlreadyRegistered));
  EXPECT_EQ(registerUser("buyer", "first"), failureBody(kAlreadyRegistered));

  EXPECT_EQ(wallet("buyer", "first"), before);
  // The refused registration must not have replaced the digest either, so its password opens
  // nothing.
  EXPECT_EQ(wallet("buyer", "second"), failureBody(kWrongPassword));
}

TEST_F(AccountsTest, PasswordCheckAcceptsOnlyTheExactPassword) {
  const std::string hash = registeredHash("buyer", "Secret");
  // The near misses change the case, add a space at either end, drop or add a last letter, or
  // alter just the last or the first one.
  const std::string_view wrongPasswords[] = {"secret", "SECRET",  "Secret ", " Secret",
                                             "Secre",  "Secrets", "Secreu",  "Tecret"};
  for (std::string_view password : wrongPasswords) {
    EXPECT_EQ(wallet("buyer", password), failureBody(kWrongPassword)) << "password: '" << password << "'";
  }
  // The eight refusals before this do not lock the user out or change the record.
  EXPECT_EQ(wallet("buyer", "Secret"), userAnswer("buyer", hash, 1000));
}

// A check that looked only at the first four digest bytes would accept the first pair, and one
// that looked only at the last four would accept the second.
TEST_F(AccountsTest, PasswordCheckComparesTheWholeDigest) {
  struct NearMiss {
    std::string_view registered;
    std::string_view given;  // its digest shares bytes with the registered one's
  };
  const NearMiss cases[] = {
      {"pass31094", "pass82445"},  // the same first four digest bytes, 568ac44c
      {"pass5412", "pass36464"},   // the same last four digest bytes, 006417db
  };
  for (const NearMiss& c : cases) {
    // Each case registers its own user, since a name can be registered only once.
    const std::string user = "user-" + std::string(c.registered);
    const std::string hash = registeredHash(user, c.registered);
    EXPECT_EQ(wallet(user, c.given), failureBody(kWrongPassword)) << c.given;
    EXPECT_EQ(wallet(user, c.registered), userAnswer(user, hash, 1000));
  }
}

TEST_F(AccountsTest, NamesAreCaseSensitive) {
  const std::string lower = registeredHash("buyer", "one");
  EXPECT_EQ(wallet("Buyer", "one"), failureBody(kNotRegistered));
  EXPECT_EQ(wallet("BUYER", "one"), failureBody(kNotRegistered));

  // "Buyer" is still free after "buyer" was taken. From here on there are two records, and each
  // accepts only its own password.
  const std::string upper = registeredHash("Buyer", "two");
  EXPECT_EQ(wallet("Buyer", "two"), userAnswer("Buyer", upper, 1000));
  EXPECT_EQ(wallet("Buyer", "one"), failureBody(kWrongPassword));
  EXPECT_EQ(wallet("buyer", "one"), userAnswer("buyer", lower, 1000));
}

TEST_F(AccountsTest, WalletFailuresAnswerTheFirstFailedCheck) {
  const std::string hash = registeredHash("buyer", "pw");
  const FailureCase cases[] = {
      {"", kNameMissing},
      {"password=pw", kNameMissing},
      {"username=&password=pw", kNameMissing},
      {"username=ghost", kPasswordMissing},  // parameters are tested before the lookup
      {"username=buyer", kPasswordMissing},
      {"username=buyer&password=", kPasswordMissing},
      {"username=ghost&password=pw", kNotRegistered},
      {"username=buyer&password=bad", kWrongPassword},
  };
  // The view tests the name, then the password, then whether the user exists, and compares the
  // digest last. So "username=ghost" without a password does not answer that the user is unknown.
  for (const FailureCase& c : cases) {
    EXPECT_EQ(answer("/view_wallet", c.query), failureBody(c.message)) << "query: " << c.query;
  }
  EXPECT_EQ(wallet("buyer", "pw"), userAnswer("buyer", hash, 1000));
}

TEST_F(AccountsTest, WalletListsHoldingsInByteOrderAndKeepsThem) {
  const std::string hash = registeredHash("buyer", "pw");
  for (std::string_view abrv : {"abc", "Zyx", "ABC", "123"}) createFreeCoin(abrv);
  // Only this coin's signature is kept, because removing the coin later calls for it.
  const std::string zedSignature = createFreeCoin("_z_");
  trade("/buy", "abc", "buyer", "pw", "2");
  trade("/buy", "_z_", "buyer", "pw", "4");
  trade("/buy", "Zyx", "buyer", "pw", "1");
  trade("/buy", "ABC", "buyer", "pw", "1");
  trade("/buy", "123", "buyer", "pw", "1");
  trade("/sell", "ABC", "buyer", "pw", "1");  // sold out, the entry stays with 0
  // Removing the coin from the market leaves the four that the buyer holds in the wallet.
  ASSERT_EQ(stringMember(answer("/remove", query({{"abrv", "_z_"}, {"signature", zedSignature}})), "Abrv"), "_z_");

  // Buying 2 + 4 + 1 + 1 + 1 coins costs 9, and the one sold brings 1 back: 1000 - 9 + 1 = 992.
  // Byte order puts digits before capitals, then the underscore, then small letters, whatever the
  // order of purchase.
  const std::string expected =
      userAnswer("buyer", hash, 1000 - 9 + 1, {{"123", 1}, {"ABC", 0}, {"Zyx", 1}, {"_z_", 4}, {"abc", 2}});
  EXPECT_EQ(wallet("buyer", "pw"), expected);
  EXPECT_EQ(wallet("buyer", "pw"), expected);  // viewing changes nothing
}

// User records live only in the running server. After a restart the name is unknown, and it can be
// registered again with another password and a full 1000.
TEST_F(AccountsTest, UsersDoNotSurviveARestart) {
  registerUser("buyer", "pw");
  stopServer();
  startServer();
  // A fatal failure inside a helper ends only that helper, so the test looks for one before it
  // goes on.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(wallet("buyer", "pw"), failureBody(kNotRegistered));
  EXPECT_EQ(registerUser("buyer", "abc"), userAnswer("buyer", kDigestOfAbc, 1000));
}

}  // namespace
}  // namespace corvane::testing
