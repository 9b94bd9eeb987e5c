/*
 * Builds the expected answers by plain string concatenation, with no JSON writer involved, so a
 * test compares against text made independently of one. Nothing is escaped: a quote or backslash
 * in an argument lands in the answer as it is. listingMember() gives a fragment without a line
 * feed, which listingAnswer() joins with others and closes; the other two builders give whole
 * answers.
 */
#include "support/answer_json.h"

namespace corvane::testing {

std::string coinAnswer(const CoinText& coin) {
  return "{\"Abrv\":\"" + coin.abrv + "\",\"Value\":" + std::to_string(coin.value) +
         ",\"Amount\":" + std::to_string(coin.amount) + ",\"Signature\":\"" + coin.signature +
         "\",\"Timestamp\":" + std::to_string(coin.timestamp) + ",\"Metadata\":\"" + coin.metadata + "\"}\n";
}

std::string userAnswer(std::string_view name, std::string_view passwordHashBase64, long long money,
                       const Holdings& holdings) {
  std::string json = "{\"Name\":\"" + std::string(name) + "\",\"PasswordHash\":\"" +
                     std::string(passwordHashBase64) + "\",\"Money\":" + std::to_string(money) + ",\"Coins\":{";
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    if (i > 0) json += ",";
    json += "\"" + holdings[i].first + "\":" + std::to_string(holdings[i].second);
  }
  return json + "}}\n";
}

std::string listingMember(std::string_view key, std::string_view abrv, long long value, long long amount,
                          long long timestamp) {
  return "\"" + std::string(key) + "\":{\"Abrv\":\"" + std::string(abrv) + "\",\"Value\":" + std::to_string(value) +
         ",\"Amount\":" + std::to_string(amount) + ",\"Timestamp\":" + std::to_string(timestamp) + "}";
}

std::string listingAnswer(const std::vector<std::string>& members) {
  std::string json = "{";
  // A size of 1 means only the opening brace is there, so the first member gets no comma.
  for (const std::string& member : members) json += (json.size() > 1 ? "," : "") + member;
  return json + "}\n";
}

}  // namespace corvane::testing
