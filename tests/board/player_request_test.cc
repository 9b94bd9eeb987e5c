// The page's requests for a player: the form the page sends, the market
// target it becomes, and user records without their password digest.
#include "player_request.h"

#include <string>

#include <gtest/gtest.h>

namespace corvane::board {
namespace {

using namespace std::string_literals;

const PlayerRelay& relay(std::string_view path) {
  const PlayerRelay* found = findPlayerRelay(path);
  EXPECT_NE(found, nullptr) << path;
  return *found;
}

TEST(PlayerRelay, EachPathHasTheMarketsRequestOfTheSameMeaning) {
  EXPECT_EQ(relay("/api/wallet").marketPath, "/view_wallet");
  EXPECT_EQ(relay("/api/register").marketPath, "/register_user");
  EXPECT_EQ(relay("/api/buy").marketPath, "/buy");
  EXPECT_EQ(relay("/api/sell").marketPath, "/sell");
  for (const char* path : {"/api/market", "/api/wallet/", "/API/WALLET", "/view_wallet", ""}) {
    EXPECT_EQ(findPlayerRelay(path), nullptr) << path;
  }
}

struct TargetCase {
  const char* path;
  std::string body;
  std::string target;
};

TEST(MarketTarget, ReadsTheFormByTheMarketsParameterRule) {
  const TargetCase cases[] = {
      {"/api/wallet", "username=trader&password=pw", "/view_wallet?username=trader&password=pw"},
      {"/api/wallet", "password=pw&username=trader", "/view_wallet?username=trader&password=pw"},
      {"/api/register", "username=a+b&password=%2B%26%3D%25", "/register_user?username=a%20b&password=%2B%26%3D%25"},
      {"/api/wallet", "username=%C3%A9t%C3%A9&password=%00x", "/view_wallet?username=%C3%A9t%C3%A9&password=%00x"},
      {"/api/wallet", "username=first&username=second&password=1&password=2",
       "/view_wallet?username=first&password=1"},
      // Absent, empty, undecodable or ";"-holding values are not provided: the market says so itself.
      {"/api/wallet", "username=trader", "/view_wallet?username=trader&password="},
      {"/api/wallet", "", "/view_wallet?username=&password="},
      {"/api/wallet", "username=%zz&password=x", "/view_wallet?username=&password=x"},
      {"/api/wallet", "username=a;b&password=x", "/view_wallet?username=&password=x"},
      {"/api/buy", "amt=2&abrv=CORV&password=p&username=u&extra=1", "/buy?abrv=CORV&username=u&password=p&amt=2"},
      {"/api/sell", "abrv=A%26B&username=u&password=p&amt=-1", "/sell?abrv=A%26B&username=u&password=p&amt=-1"},
      {"/api/buy", "abrv=X%23Y&amt=1%20", "/buy?abrv=X%23Y&username=&password=&amt=1%20"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(marketTarget(relay(c.path), c.body), c.target);
  }
}

TEST(AnswerForPage, WritesAUserRecordWithoutItsPasswordDigest) {
  EXPECT_EQ(answerForPage("{\"Name\":\"trader\",\"PasswordHash\":\"eeDXEiQlt54miYkJqbRpZauNeQI=\",\"Money\":-5,"
                          "\"Coins\":{\"ABC\":0,\"abc\":9223372036854775807}}\n"),
            "{\"Name\":\"trader\",\"Money\":-5,\"Coins\":{\"ABC\":0,\"abc\":9223372036854775807}}\n");
  // Written by the service's own JSON rules.
  EXPECT_EQ(answerForPage("{\"Name\":\"\\u003cb\\u003e\",\"PasswordHash\":\"x\",\"Money\":1,\"Coins\":{}}\n"),
            "{\"Name\":\"\\u003cb\\u003e\",\"Money\":1,\"Coins\":{}}\n");
}

TEST(AnswerForPage, LeavesEveryOtherAnswerAsItIs) {
  for (const char* body : {"{\"failure\":\"This user is not registered! Please use the registration request!\"}\n",
                           "{\"Abrv\":\"ABC\",\"Value\":420,\"Amount\":8,\"Signature\":\"\",\"Timestamp\":1,"
                           "\"Metadata\":\"m\"}\n",
                           "not json", "[1,2]\n", "{\"Name\":\"trader\"}\n",
                           "{\"Name\":\"t\",\"PasswordHash\":\"x\",\"Money\":\"1\",\"Coins\":{}}\n",
                           "{\"Name\":\"t\",\"PasswordHash\":\"x\",\"Money\":1,\"Coins\":{\"A\":1.5}}\n"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(answerForPage(body), body);
  }
}

}  // namespace
}  // namespace corvane::board
