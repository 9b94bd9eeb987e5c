// The conventions every request handler follows: the JSON answer, the
// failure object and the abbreviation rule.
#pragma once

#include <string_view>

#include "coins/coin.h"
#include "http/request_response.h"
#include "market/failure_messages.h"
#include "text/result.h"

namespace corvane {

// Sets the JSON content type, and that no cache keeps the answer: the first step of every handler.
void beginJsonAnswer(Response& response);

// Answers the failure object {"failure":message}.
void answerFailure(Response& response, std::string_view message);

// Answers the failure object of a failed check. REQUIRES: !result.ok().
template <typename T>
void answerFailure(Response& response, const Result<T>& result) {
  answerFailure(response, result.failure());
}

// The fields of a coin that an answer shows, copied under the lock, but for
// its signature, which the caller adds where the answer shows it: the
// metadata is shared rather than copied, and an Abrv of up to 15 bytes is
// copied without allocating.
Coin copyForAnswer(const Coin& coin);

// Answers one coin record.
void answerCoin(Response& response, const Coin& coin, SignatureView view = SignatureView::kShown);

// The abbreviation rule: provided and 3 to 6 bytes long.
bool isValidAbbreviation(std::string_view abbreviation);

}  // namespace corvane
