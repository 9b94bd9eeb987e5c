// Query-string decoding and the parameter rule: how a handler reads its inputs.
#pragma once

#include <array>
#include <cstddef>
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

// The most keys that one pass reads.
constexpr std::size_t kMaxQueryParams = 8;

// The parameter rule for several distinct keys (at most kMaxQueryParams) in
// one pass over the raw query: sets values[i] to what queryParam(rawQuery,
// keys[i]) gives, decoding each pair at most once, so a long query costs one
// pass however many keys are read.
void readQueryParams(std::string_view rawQuery, const std::string_view* keys, std::string* values, std::size_t count);

// The same, for a handler's fixed list of keys: the values in the keys' order.
template <std::size_t N>
std::array<std::string, N> queryParams(std::string_view rawQuery, const std::array<std::string_view, N>& keys) {
  static_assert(N <= kMaxQueryParams);
  std::array<std::string, N> values;
  readQueryParams(rawQuery, keys.data(), values.data(), N);
  return values;
}

}  // namespace corvane
