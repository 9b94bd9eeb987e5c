// The wallet panel's request: the form the page sends, the market target it
// becomes, and the answer without the password digest.
#include "wallet_request.h"

#include <string>

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

struct FormCase {
  const char* body;
  // The expected texts are std::string because one password begins with a NUL byte, where a C
  // string would end.
  std::string username;
  std::string password;
};

// The order of the fields does not matter, and the first of two equal names wins. "+" becomes a
// space, while "%2B" becomes a plus sign. A missing field reads as empty and does not refuse the
// form.
TEST(WalletForm, ReadsTheFirstNameAndPassword) {
  const FormCase cases[] = {
      {"username=trader&password=pw", "trader", "pw"},
      {"password=pw&username=trader", "trader", "pw"},
      {"username=a+b&password=%2B%26%3D%25", "a b", "+&=%"},
      {"username=%C3%A9t%C3%A9&password=%00x", "\xc3\xa9t\xc3\xa9", std::string("\0x", 2)},
      {"username=first&username=second&password=1&password=2", "first", "1"},
      {"username=trader", "trader", ""},
      {"", "", ""},
      {"other=1&username=&password=pw", "", "pw"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.body);
    const auto form = parseWalletForm(c.body);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->username, c.username);
    EXPECT_EQ(form->password, c.password);
  }
}

// "%zz" has no hex digits, and "%4" and "%" end too early. One such escape refuses the whole form,
// even when the other field is sound.
TEST(WalletForm, RefusesABrokenEscape) {
  for (const char* body : {"username=%zz&password=x", "username=trader&password=%4", "password=%"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parseWalletForm(body));
  }
}

// A space becomes "%20" and a plus sign "%2B", so neither can be taken for the other when the
// market decodes the target.
TEST(WalletTarget, EncodesEveryByteButTheUnreserved) {
  EXPECT_EQ(walletTarget({"trader", "pw"}), "/view_wallet?username=trader&password=pw");
  EXPECT_EQ(walletTarget({"a b+c", "&=%?#/"}), "/view_wallet?username=a%20b%2Bc&password=%26%3D%25%3F%23%2F");
  // The length of 2 keeps the leading NUL in the password. Bytes are encoded one by one, so 0xFF
  // needs no valid UTF-8 around it.
  EXPECT_EQ(walletTarget({"A-Z_a.z~09", std::string("\0\xff", 2)}),
            "/view_wallet?username=A-Z_a.z~09&password=%00%FF");
  EXPECT_EQ(walletTarget({"", ""}), "/view_wallet?username=&password=");
}

// The rest must come back byte for byte: member order, the largest 64-bit amount, keys that differ
// only in case, and the closing line feed.
TEST(WalletForPage, DropsThePasswordDigestOnly) {
  EXPECT_EQ(walletForPage("{\"Name\":\"trader\",\"PasswordHash\":\"eeBCTvUdw63klUxGuhFwEsyYdVD=\",\"Money\":-5,"
                          "\"Coins\":{\"ABC\":0,\"abc\":9223372036854775807}}\n"),
            "{\"Name\":\"trader\",\"Money\":-5,\"Coins\":{\"ABC\":0,\"abc\":9223372036854775807}}\n");
}

TEST(WalletForPage, LeavesEveryOtherAnswerAsItIs) {
  for (const char* body : {"{\"failure\":\"This user is not registered! Please use the registration request!\"}\n",
                           "not json", "[1,2]\n", "{\"Name\":\"trader\"}\n"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(walletForPage(body), body);
  }
}

}  // namespace
}  // namespace corvane::board
