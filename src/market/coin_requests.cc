// The anonymous coin requests: create, update, remove, view and list.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "coins/coin.h"
#include "coins/coin_file.h"
#include "coins/coin_listing.h"
#include "http/request_response.h"
#include "market/database.h"
#include "text/decimal.h"
#include "text/query.h"
#include "market/request_conventions.h"
#include "system/secrets.h"

namespace corvane {

// The parameters of a view or a removal, read and tested before the lock.
struct SignedCoinRequest {
  std::string abrv;
  std::string signature;
};

// A creation that passed its parameter tests: the record made before the
// lock, moved into the market under it, and the copy that the answer shows.
struct NewCoinRequest {
  std::string abrv;
  bool valueGiven = false;
  bool amountGiven = false;
  Coin record;
  Coin answer;
};

// An update that passed its parameter tests. The answer is made before the
// lock from the new metadata and signature, and completed under it.
struct MetadataChange {
  std::string abrv;
  std::string shownSignature;
  std::string newSignature;  // the record's old signature after the change, freed outside the lock
  SharedText oldMetadata;    // likewise
  Coin answer;
};

// A removed coin: its record, taken out of the market, and the turn of its file.
struct RemovedCoin {
  CoinMap::node_type node;
  CoinFileTurns::Turn turn;
};

namespace {

constexpr char kReservedAbbreviation[] = "FLG";

bool isCreatableAbbreviation(std::string_view abbreviation) {
  return isValidAbbreviation(abbreviation) && abbreviation.find('/') == std::string_view::npos;
}

// Runs the parameter tests of a view or a removal in order.
Result<SignedCoinRequest> readSignedCoinRequest(std::string_view rawQuery) {
  auto [abrv, signature] = queryParams<2>(rawQuery, {"abrv", "signature"});
  if (!isValidAbbreviation(abrv)) return Failure{kAbbreviationRule};
  if (signature.empty()) return Failure{kNoSignature};
  return SignedCoinRequest{std::move(abrv), std::move(signature)};
}

// Writes the coin file in its turn. Deliberately unchecked: a coin whose file
// could not be written still exists, and the record in memory is the truth.
void writeCoinFileInTurn(CoinFileTurns::Turn& turn, const Coin& coin) {
  turn.wait();
  static_cast<void>(dumpCoin(coin));
  turn.end();
}

// Removes the coin file in its turn. Deliberately unchecked: the coin leaves
// the market even when its file could not be removed.
void removeCoinFileInTurn(CoinFileTurns::Turn& turn, std::string_view name) {
  turn.wait();
  static_cast<void>(removeCoinFile(name));
  turn.end();
}

// A listing of at least this many bytes is sent from the shared run texts
// rather than copied into its answer: below it, one copy costs less than
// sending the texts where they lie.
constexpr std::size_t kSharedListingBytes = 64 << 10;

// Answers the listing document, copied into the body or, when large, as
// pieces shared with the listing.
void answerListing(Response& response, const ListingDocument& document) {
  if (document.size() < kSharedListingBytes) return document.appendTo(response.body);
  response.pieces.reserve(response.pieces.size() + document.texts.size() + 2);
  document.forEachPiece([&](const ListingText& owner, std::string_view bytes) {
    response.pieces.push_back(BodyPiece{owner, bytes});
  });
}

}  // namespace

Result<CoinMap::iterator> Database::findSignedCoin(const SignedCoinRequest& signedRequest) {
  const auto found = coins.find(signedRequest.abrv);
  if (found == coins.end()) return Failure{kCoinNotInSystem};
  if (!signatureMatches(signedRequest.signature, found->second.Signature)) return Failure{kSignatureMismatch};
  return found;
}

Result<CoinFileTurns::Turn> Database::fileNewCoin(NewCoinRequest& created) {
  const MutexLock hold(lock());
  if (coins.find(created.abrv) != coins.end()) return Failure{kCoinExists};
  if (!created.valueGiven) return Failure{kNoValue};
  if (!created.amountGiven) return Failure{kNoInitialAmount};
  const auto filed = coins.emplace(std::move(created.abrv), std::move(created.record)).first;
  try {
    listing_.added(*filed);
  } catch (...) {
    // Out of memory: no coin in the market that the listing does not show.
    coins.erase(filed);
    throw;
  }
  return takeFileTurn(created.answer.Abrv);
}

void Database::createCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  auto [abrv, metadata, value, amount] = queryParams<4>(request.rawQuery, {"abrv", "metadata", "value", "amt"});
  if (!isCreatableAbbreviation(abrv)) return answerFailure(response, kAbbreviationRule);
  if (abrv == kReservedAbbreviation) return answerFailure(response, kRestrictedCoin);
  if (metadata.empty()) return answerFailure(response, kNoMetadata);

  NewCoinRequest created;
  created.valueGiven = !value.empty();
  created.amountGiven = !amount.empty();
  created.record = NewCoin(abrv, metadata, parseLenientInt32(value), parseLenientInt32(amount));
  created.answer = created.record;
  created.abrv = std::move(abrv);
  Result<CoinFileTurns::Turn> turn = fileNewCoin(created);
  if (!turn) return answerFailure(response, turn);
  writeCoinFileInTurn(*turn, created.answer);
  answerCoin(response, created.answer);
}

Result<CoinFileTurns::Turn> Database::changeMetadata(MetadataChange& change) {
  const MutexLock hold(lock());
  const auto found = coins.find(change.abrv);
  if (found == coins.end()) return Failure{kUpdateUnknownCoin};
  Coin& coin = found->second;
  if (!signatureMatches(change.shownSignature, coin.Signature)) return Failure{kUpdateMismatch};
  change.oldMetadata = std::exchange(coin.Metadata, change.answer.Metadata);
  std::swap(coin.Signature, change.newSignature);
  change.answer.Abrv = coin.Abrv;
  change.answer.Value = coin.Value;
  change.answer.Amount = coin.Amount;
  change.answer.Timestamp = coin.Timestamp;
  // The file is named by the record's Abrv, which can differ from its key.
  return takeFileTurn(coin.Abrv);
}

void Database::updateCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  auto [abrv, metadata, signature] = queryParams<3>(request.rawQuery, {"abrv", "metadata", "signature"});
  if (!isValidAbbreviation(abrv)) return answerFailure(response, kAbbreviationRule);
  if (metadata.empty()) return answerFailure(response, kNoMetadata);
  if (signature.empty()) return answerFailure(response, kNoSignature);

  MetadataChange change;
  change.abrv = std::move(abrv);
  change.shownSignature = std::move(signature);
  change.newSignature = generateSignature();
  change.answer.Signature = change.newSignature;
  change.answer.Metadata = SharedText(metadata);
  Result<CoinFileTurns::Turn> turn = changeMetadata(change);
  if (!turn) return answerFailure(response, turn);
  writeCoinFileInTurn(*turn, change.answer);
  answerCoin(response, change.answer);
}

Result<RemovedCoin> Database::takeOutCoin(const SignedCoinRequest& signedRequest) {
  const MutexLock hold(lock());
  const Result<CoinMap::iterator> found = findSignedCoin(signedRequest);
  if (!found) return found.asFailure();
  // The file is named by the key, which can differ from the record's Abrv.
  CoinFileTurns::Turn turn = takeFileTurn(signedRequest.abrv);
  listing_.removed((*found)->first);
  return RemovedCoin{coins.extract(*found), std::move(turn)};
}

void Database::removeCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  const Result<SignedCoinRequest> signedRequest = readSignedCoinRequest(request.rawQuery);
  if (!signedRequest) return answerFailure(response, signedRequest);

  Result<RemovedCoin> removed = takeOutCoin(*signedRequest);
  if (!removed) return answerFailure(response, removed);
  removeCoinFileInTurn(removed->turn, signedRequest->abrv);
  answerCoin(response, removed->node.mapped());
}

Result<Coin> Database::copySignedCoin(const SignedCoinRequest& signedRequest) {
  const MutexLock hold(lock());
  const Result<CoinMap::iterator> found = findSignedCoin(signedRequest);
  if (!found) return found.asFailure();
  return copyForAnswer((*found)->second);
}

void Database::viewCoin(Response& response, const Request& request) {
  beginJsonAnswer(response);
  Result<SignedCoinRequest> signedRequest = readSignedCoinRequest(request.rawQuery);
  if (!signedRequest) return answerFailure(response, signedRequest);

  Result<Coin> coin = copySignedCoin(*signedRequest);
  if (!coin) return answerFailure(response, coin);
  // The signature shown matched the stored one byte for byte.
  coin->Signature = std::move(signedRequest->signature);
  answerCoin(response, *coin);
}

void Database::listCoins(Response& response, const Request&) {
  beginJsonAnswer(response);
  answerListing(response, listing_.list());
}

}  // namespace corvane
