// An independent reader of the JSON text the service writes, strict about
// every text rule, so the fuzz targets can test answers against it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane_fuzz {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for
// ASCII), or 0 when none does: truncated, overlong, surrogate or past U+10FFFF.
std::size_t wellFormedUtf8Length(std::string_view text, std::size_t i);

// True when every byte of text belongs to a well-formed UTF-8 sequence.
bool isValidUtf8(std::string_view text);

// The text a reader gets back after the writer's rule: every byte outside a
// well-formed sequence replaced by U+FFFD, everything else kept.
std::string replaceInvalidUtf8(std::string_view text);

// One JSON value as the service writes them: objects, strings and integers.
struct JsonValue {
  enum class Kind { kObject, kString, kNumber };
  Kind kind = Kind::kString;
  std::string text;               // a string, decoded; a number, as written
  std::vector<std::string> keys;  // an object's member names, decoded, in order
  std::vector<JsonValue> values;  // an object's member values, in the same order

  // The value of the member named key, or nullptr.
  const JsonValue* member(std::string_view key) const;
};

// Reads text as exactly one compact JSON value under the service's rules:
// no whitespace; strings with no raw control byte, <, >, &, U+2028, U+2029
// or ill-formed UTF-8, and only the escapes the writer makes (\" \\ \n \r \t
// and \u with lowercase hex digits for the characters it must escape);
// integers in shortest form within 64 bits; no arrays or literals.
// Returns nullopt on any deviation.
std::optional<JsonValue> parseServiceJson(std::string_view text);

}  // namespace corvane_fuzz
