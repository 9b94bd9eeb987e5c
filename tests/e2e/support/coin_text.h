// The text forms of a coin that the end-to-end tests expect: its coin file
// (its JSON answer is in support/answer_json.h), and checks of a signature's form.
#pragma once

#include <string>
#include <string_view>

#include "support/answer_json.h"

namespace corvane::testing {

// The six-line coin file, without a final line feed.
std::string coinFile(const CoinText& coin);

// The Signature member of an answer, or "" when it has none.
std::string signatureOf(std::string_view answer);

// True for 16 lowercase hexadecimal digits, the form of a freshly made signature.
bool isFreshSignature(std::string_view text);

}  // namespace corvane::testing
