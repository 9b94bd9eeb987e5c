// The text forms of a coin that the end-to-end tests expect: its coin file
// (its JSON answer is in support/answer_json.h), and checks of a signature's form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/answer_json.h"

namespace corvane::testing {

// The six-line coin file, without a final line feed.
std::string coinFile(const CoinText& coin);

// Writes count coin files into dir, named prefix and a zero-padded number of
// digits digits, each with its own value and amount: a large market made in
// seconds. False when one can't be written.
bool writeCoinFiles(const std::filesystem::path& dir, int count, std::string_view prefix, int digits);

// The Signature member of an answer, or "" when it has none.
std::string signatureOf(std::string_view answer);

// True for 16 lowercase hexadecimal digits, the form of a freshly made signature.
bool isFreshSignature(std::string_view text);

}  // namespace corvane::testing
