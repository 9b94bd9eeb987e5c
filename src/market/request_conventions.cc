// The conventions every request handler follows: the JSON answer, the
// failure object and the abbreviation rule.
#include "market/request_conventions.h"

#include "text/json_writer.h"

namespace corvane {

void beginJsonAnswer(Response& response) {
  response.setHeader("Content-Type", "application/json");
  // Answers carry signatures and password digests: no cache on the way may keep them.
  response.setHeader("Cache-Control", "no-store");
}

void answerFailure(Response& response, std::string_view message) {
  JsonWriter json(response.body);
  json.beginObject();
  json.key("failure");
  json.string(message);
  json.endObject();
  json.finish();
}

// A field not copied here keeps its default in the copy, so a new field that answers are to show
// must be added to this list.
Coin copyForAnswer(const Coin& coin) {
  Coin copy;
  copy.Abrv = coin.Abrv;
  copy.Value = coin.Value;
  copy.Amount = coin.Amount;
  copy.Timestamp = coin.Timestamp;
  copy.Metadata = coin.Metadata;
  return copy;
}

void answerCoin(Response& response, const Coin& coin, SignatureView view) {
  appendCoinJson(response.body, coin, view);
  response.body.push_back('\n');
}

// Counts bytes, not characters. An empty value fails by its length, so it needs no test of its
// own: "ab" and "abcdefg" are refused, "abc" and "abcdef" pass.
bool isValidAbbreviation(std::string_view abbreviation) {
  return abbreviation.size() >= 3 && abbreviation.size() <= 6;
}

}  // namespace corvane
