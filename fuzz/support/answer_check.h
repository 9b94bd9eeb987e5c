// Checks of the answers the nine handlers give, against the request that
// was asked; a broken rule aborts.
#pragma once

#include <string_view>

#include "http/request_response.h"

namespace corvane_fuzz {

enum class AnswerKind { kFailure, kRecord };

// Checks the answer of the handler of path to rawQuery: the JSON content
// type alone, one compact JSON object and a newline, and either the failure
// object or the path's record holding what the request fixes. Aborts on a
// broken rule; returns which of the two answers it was.
AnswerKind checkHandlerAnswer(std::string_view path, std::string_view rawQuery, const corvane::Response& response);

}  // namespace corvane_fuzz
