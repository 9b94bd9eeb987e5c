// The text forms of a coin that the end-to-end tests expect: its coin file
// and its JSON answer, and checks of a signature's form.
#pragma once

#include <string>
#include <string_view>

namespace corvane::testing {

// A coin's six fields. For coinFile() the texts are the file's bytes; for
// coinAnswer() they are taken as already written in JSON form.
struct CoinText {
  std::string abrv;
  long long value;
  long long amount;
  std::string signature;
  long long timestamp;
  std::string metadata;
};

// The six-line coin file, without a final line feed.
std::string coinFile(const CoinText& coin);

// The JSON answer of one coin record, with its trailing newline.
std::string coinAnswer(const CoinText& coin);

// The Signature member of an answer, or "" when it has none.
std::string signatureOf(std::string_view answer);

// True for 16 lowercase hexadecimal digits, the form of a freshly made signature.
bool isFreshSignature(std::string_view text);

}  // namespace corvane::testing
