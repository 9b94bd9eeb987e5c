// The anonymous coin requests: create, update, remove, view and list.
#include "database.h"
#include "decimal.h"
#include "query.h"
#include "request_conventions.h"

namespace corvane {

// The parameters of a view or a removal, read and tested before the lock.
struct SignedCoinRequest {
  std::string abrv;
  std::string signature;
};

namespace {

constexpr char kReservedAbbreviation[] = "FLG";

bool isCreatableAbbreviation(std::string_view abbreviation) {
  return isValidAbbreviation(abbreviation) && abbreviation.find('/') == std::string_view::npos;
}

// Runs the parameter tests of a view or a removal in order.
Result<SignedCoinRequest> readSignedCoinRequest(std::string_view rawQuery) {
  Result<std::string> abrv = readAbbreviation(rawQuery);
  if (!abrv) return Failure{abrv.failure()};
  SignedCoinRequest signedRequest{std::move(*abrv), queryParam(rawQuery, "signature")};
  if (signedRequest.signature.empty()) return Failure{kNoSignature};
  return signedRequest;
}

}  // namespace

Result<CoinMap::iterator> Database::findSignedCoin(const SignedCoinRequest& signedRequest) {
  const auto found = coins.find(signedRequest.abrv);
  if (found == coins.end()) return Failure{kCoinNotInSystem};
  if (!signatureMatches(signedRequest.signature, found->second.Signature)) return Failure{kSignatureMismatch};
  return found;
}

void Database::createCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const std::string abrv = queryParam(request.rawQuery, "abrv");
  if (!isCreatableAbbreviation(abrv)) return answerFailure(response, kAbbreviationRule);
  if (abrv == kReservedAbbreviation) return answerFailure(response, kRestrictedCoin);
  const std::string metadata = queryParam(request.rawQuery, "metadata");
  if (metadata.empty()) return answerFailure(response, kNoMetadata);
  const std::string value = queryParam(request.rawQuery, "value");
  const std::string amount = queryParam(request.rawQuery, "amt");

  Guard guard(*this);
  if (coins.find(abrv) != coins.end()) return answerFailure(response, kCoinExists);
  if (value.empty()) return answerFailure(response, kNoValue);
  if (amount.empty()) return answerFailure(response, kNoInitialAmount);
  const Coin& coin =
      coins.emplace(abrv, NewCoin(abrv, metadata, parseLenientInt32(value), parseLenientInt32(amount))).first->second;
  // Deliberately unchecked: a coin whose file could not be written still exists and is answered.
  static_cast<void>(dumpCoin(coin));
  answerCoin(response, coin);
}

void Database::updateCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<std::string> abrv = readAbbreviation(request.rawQuery);
  if (!abrv) return answerFailure(response, abrv);
  std::string metadata = queryParam(request.rawQuery, "metadata");
  if (metadata.empty()) return answerFailure(response, kNoMetadata);
  const std::string signature = queryParam(request.rawQuery, "signature");
  if (signature.empty()) return answerFailure(response, kNoSignature);

  Guard guard(*this);
  const auto found = coins.find(*abrv);
  if (found == coins.end()) return answerFailure(response, kUpdateUnknownCoin);
  Coin& coin = found->second;
  if (!signatureMatches(signature, coin.Signature)) return answerFailure(response, kUpdateMismatch);
  coin.Metadata = std::move(metadata);
  coin.Signature = generateSignature();
  // Deliberately unchecked: the record in memory is the truth until the next successful write.
  static_cast<void>(dumpCoin(coin));
  answerCoin(response, coin);
}

void Database::removeCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<SignedCoinRequest> signedRequest = readSignedCoinRequest(request.rawQuery);
  if (!signedRequest) return answerFailure(response, signedRequest);

  Guard guard(*this);
  const Result<CoinMap::iterator> found = findSignedCoin(*signedRequest);
  if (!found) return answerFailure(response, found);
  answerCoin(response, (*found)->second);
  // The file is named by the key, which can differ from the record's Abrv. Deliberately
  // unchecked: the coin leaves the market even when its file could not be removed.
  static_cast<void>(removeCoinFile(signedRequest->abrv));
  coins.erase(*found);
}

void Database::viewCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<SignedCoinRequest> signedRequest = readSignedCoinRequest(request.rawQuery);
  if (!signedRequest) return answerFailure(response, signedRequest);

  Guard guard(*this);
  const Result<CoinMap::iterator> found = findSignedCoin(*signedRequest);
  if (!found) return answerFailure(response, found);
  answerCoin(response, (*found)->second);
}

void Database::listCoins(Response& response, const Request&) {
  Guard guard(*this);
  beginJsonAnswer(response);
  // The map is ordered by key, so members come in ascending byte order.
  appendListingJson(response.body, coins);
  response.body.push_back('\n');
}

}  // namespace corvane
