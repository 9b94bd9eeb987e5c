// The board's own error answers: {"error": "..."} bodies the page shows as they are.
#pragma once

#include <string>
#include <string_view>

namespace corvane::board {

// The JSON object {"error": message} followed by a newline; a byte of
// message that is no UTF-8 is written as \ufffd.
std::string jsonError(std::string_view message);

}  // namespace corvane::board
