// The anonymous coin requests: create, update, remove, view and list.
#include "coin.h"
#include "coin_file.h"
#include "database.h"
#include "decimal.h"
#include "query.h"
#include "secrets.h"

namespace corvane {
namespace {

constexpr char kReservedAbbreviation[] = "FLG";

bool isCreatableAbbreviation(std::string_view abbreviation) {
  return isValidAbbreviation(abbreviation) && abbreviation.find('/') == std::string_view::npos;
}

// The parameters of a view or a removal, read and tested before the lock.
struct SignedCoinRequest {
  std::string abrv;
  std::string signature;
};

// Returns the failure message of the first parameter test that fails, or nullptr.
const char* readSignedCoinRequest(std::string_view rawQuery, SignedCoinRequest& signedRequest) {
  signedRequest.abrv = queryParam(rawQuery, "abrv");
  if (!isValidAbbreviation(signedRequest.abrv)) return kAbbreviationMessage;
  signedRequest.signature = queryParam(rawQuery, "signature");
  if (signedRequest.signature.empty()) return "No signature is provided";
  return nullptr;
}

// The coin a view or a removal names, when the signature shown is its own;
// otherwise coins.end() with *failure set. Called with the lock held.
CoinMap::iterator findSignedCoin(CoinMap& coins, const SignedCoinRequest& signedRequest, const char** failure) {
  const auto found = coins.find(signedRequest.abrv);
  if (found == coins.end()) {
    *failure = "Coin is not in our system!";
  } else if (!signatureMatches(signedRequest.signature, found->second.Signature)) {
    *failure = "Signature provided does not match the requested coin's signature! Denied!";
    return coins.end();
  }
  return found;
}

}  // namespace

void Database::createCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const std::string abrv = queryParam(request.rawQuery, "abrv");
  if (!isCreatableAbbreviation(abrv)) return answerFailure(response, kAbbreviationMessage);
  if (abrv == kReservedAbbreviation) {
    return answerFailure(response,
                         "This is a market restricted coin! Please use add_restricted_coin with the admin login!");
  }
  const std::string metadata = queryParam(request.rawQuery, "metadata");
  if (metadata.empty()) return answerFailure(response, "No metadata is provided!");
  const std::string value = queryParam(request.rawQuery, "value");
  const std::string amount = queryParam(request.rawQuery, "amt");

  Guard guard(*this);
  if (coins.find(abrv) != coins.end()) {
    return answerFailure(response, "Coin is already in our system! Please use the update feature instead.");
  }
  if (value.empty()) return answerFailure(response, "No initital value for coin provided!");
  if (amount.empty()) return answerFailure(response, "No initital amount for coin provided");
  const Coin& coin =
      coins.emplace(abrv, NewCoin(abrv, metadata, parseLenientInt32(value), parseLenientInt32(amount))).first->second;
  // A failed write is not reported: the record in memory stays the truth.
  static_cast<void>(dumpCoin(coin));
  answerCoin(response, coin);
}

void Database::updateCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const std::string abrv = queryParam(request.rawQuery, "abrv");
  if (!isValidAbbreviation(abrv)) return answerFailure(response, kAbbreviationMessage);
  std::string metadata = queryParam(request.rawQuery, "metadata");
  if (metadata.empty()) return answerFailure(response, "No metadata is provided!");
  const std::string signature = queryParam(request.rawQuery, "signature");
  if (signature.empty()) return answerFailure(response, "No signature is provided");

  Guard guard(*this);
  const auto found = coins.find(abrv);
  if (found == coins.end()) {
    return answerFailure(response, "Coin does not currently exist! Use create functionality instead.");
  }
  Coin& coin = found->second;
  if (!signatureMatches(signature, coin.Signature)) {
    return answerFailure(response, "Provided signature does not match the current coin signature! Denied!");
  }
  coin.Metadata = std::move(metadata);
  coin.Signature = generateSignature();
  // A failed write is not reported: the record in memory stays the truth.
  static_cast<void>(dumpCoin(coin));
  answerCoin(response, coin);
}

void Database::removeCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  SignedCoinRequest signedRequest;
  if (const char* failure = readSignedCoinRequest(request.rawQuery, signedRequest)) {
    return answerFailure(response, failure);
  }

  Guard guard(*this);
  const char* failure = nullptr;
  const auto found = findSignedCoin(coins, signedRequest, &failure);
  if (found == coins.end()) return answerFailure(response, failure);
  answerCoin(response, found->second);
  // The file is named by the key, which can differ from the record's Abrv. A
  // failed removal is not reported: the record is gone from memory all the same.
  static_cast<void>(removeCoinFile(signedRequest.abrv));
  coins.erase(found);
}

void Database::viewCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  SignedCoinRequest signedRequest;
  if (const char* failure = readSignedCoinRequest(request.rawQuery, signedRequest)) {
    return answerFailure(response, failure);
  }

  Guard guard(*this);
  const char* failure = nullptr;
  const auto found = findSignedCoin(coins, signedRequest, &failure);
  if (found == coins.end()) return answerFailure(response, failure);
  answerCoin(response, found->second);
}

void Database::listCoins(Response& response, const Request&) {
  Guard guard(*this);
  beginJsonAnswer(response);
  // The map is ordered by key, so members come in ascending byte order.
  appendListingJson(response.body, coins);
  response.body.push_back('\n');
}

}  // namespace corvane
