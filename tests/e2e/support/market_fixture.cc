/*
 * Runs the service in the directory of market_ and sends it GET requests on the port it listens
 * on. Stopping discards the process object but keeps the directory, so a restarted service finds
 * the same files. The member readers search the JSON text without parsing it, so a nested member
 * of the same name can match first.
 */
#include "support/market_fixture.h"

#include <cstdlib>

namespace corvane::testing {

void MarketTest::startServer() {
  server_.emplace(market_.path());
  ASSERT_TRUE(server_->start()) << server_->error();
}

void MarketTest::stopServer() {
  if (server_) server_->kill();
  server_.reset();
}

HttpResponse MarketTest::call(std::string_view path, std::string_view query) {
  std::string target(path);
  if (!query.empty()) {
    target.push_back('?');
    target.append(query);
  }
  return get(server_->port(), target);
}

std::string MarketTest::answer(std::string_view path, std::string_view query) {
  const HttpResponse response = call(path, query);
  EXPECT_EQ(response.status, 200) << path << "?" << query << ": " << response.error;
  EXPECT_EQ(response.header("Content-Type").value_or(""), "application/json") << path << "?" << query;
  return response.body;
}

std::optional<std::string> stringMember(std::string_view json, std::string_view name) {
  const std::string opening = "\"" + std::string(name) + "\":\"";
  const std::size_t start = json.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  // An escape is skipped as a pair, so in a\"b the quote doesn't end the value. A backslash at the
  // very end moves end past the text, which the check below treats as unterminated.
  std::size_t end = start + opening.size();
  while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
  if (end >= json.size()) return std::nullopt;
  const std::size_t valueStart = start + opening.size();
  return std::string(json.substr(valueStart, end - valueStart));
}

std::optional<long long> integerMember(std::string_view json, std::string_view name) {
  const std::string opening = "\"" + std::string(name) + "\":";
  const std::size_t start = json.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  // strtoll() needs terminated text; 24 characters are enough for a sign and the 19 digits of the
  // largest long long.
  const std::string rest(json.substr(start + opening.size(), 24));
  char* end = nullptr;
  const long long value = std::strtoll(rest.c_str(), &end, 10);
  if (end == rest.c_str()) return std::nullopt;
  return value;
}

std::string failureBody(std::string_view message) { return "{\"failure\":\"" + std::string(message) + "\"}\n"; }

}  // namespace corvane::testing
