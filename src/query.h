// Query-string decoding and the parameter rule: how a handler reads its inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Percent-decodes one key or value of a query pair: "+" becomes a space and
// "%" with two hexadecimal digits becomes that byte. Returns nullopt when a
// "%" is not followed by two hexadecimal digits.
std::optional<std::string> decodeQueryComponent(std::string_view text);

// Returns the first decoded value of key in the raw query string, or nullopt
// when the key is absent. Pairs holding ";" or a bad escape are dropped and
// empty pairs skipped, so they never supply a value.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// The parameter rule: the first value of key, or the empty string when the
// parameter is not provided (absent, or its first value is empty).
std::string queryParam(std::string_view rawQuery, std::string_view key);

}  // namespace corvane
