#include "database.h"

namespace corvane {

const char kAbbreviationMessage[] = "Abbreviation is not provided or not between 3 and 6 chars long!";

Database initDatabase() { return Database(scanCoinFiles()); }

void beginJsonAnswer(Response& response) { response.setHeader("Content-Type", "application/json"); }

void answerFailure(Response& response, std::string_view message) {
  JsonWriter json(response.body);
  json.beginObject();
  json.key("failure");
  json.string(message);
  json.endObject();
  json.finish();
}

void answerCoin(Response& response, const Coin& coin, SignatureView view) {
  JsonWriter json(response.body);
  writeCoinJson(json, coin, view);
  json.finish();
}

bool isValidAbbreviation(std::string_view abbreviation) {
  return abbreviation.size() >= 3 && abbreviation.size() <= 6;
}

}  // namespace corvane
