// The wallet panel's request: the name and password from the page's form
// body, the market request they become, and the answer the page gets.
#include "wallet_request.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace corvane::board {
namespace urls = boost::urls;

std::optional<WalletCredentials> parseWalletForm(std::string_view body) {
  const auto parsed = urls::parse_query(body);
  if (!parsed) return std::nullopt;
  urls::encoding_opts form;
  // Without this option a "+" would stay a plus sign; with it "a+b" reads as "a b", and a real
  // plus arrives as "%2B".
  form.space_as_plus = true;
  const urls::params_view params(*parsed, form);
  WalletCredentials credentials;
  bool haveName = false;
  bool havePassword = false;
  for (const urls::param& param : params) {
    // The flag, not an empty string, marks the name as found, so "username=&username=x" keeps the
    // empty first value.
    if (param.key == "username" && !haveName) {
      credentials.username = param.value;
      haveName = true;
    } else if (param.key == "password" && !havePassword) {
      credentials.password = param.value;
      havePassword = true;
    }
  }
  return credentials;
}

// Escaping keeps a value from ending its parameter early: "a&b" becomes "a%26b", and a space
// becomes "%20", not "+".
std::string walletTarget(const WalletCredentials& credentials) {
  std::string target = "/view_wallet?username=";
  target += urls::encode(credentials.username, urls::unreserved_chars);
  target += "&password=";
  target += urls::encode(credentials.password, urls::unreserved_chars);
  return target;
}

std::string walletForPage(std::string_view marketBody) {
  boost::system::error_code ec;
  boost::json::value answer = boost::json::parse(marketBody, ec);
  // Returned as the original bytes, since parsing and serializing again could change spacing or
  // number formats.
  if (ec || !answer.is_object() || !answer.as_object().contains("PasswordHash")) return std::string(marketBody);
  // stable_erase keeps the remaining members in the market's order, where a plain erase may move
  // the last one into the gap.
  answer.as_object().stable_erase("PasswordHash");
  std::string text = boost::json::serialize(answer);
  text.push_back('\n');
  return text;
}

}  // namespace corvane::board
