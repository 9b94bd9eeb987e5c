// Decimal text to integers and back, under the service's own number rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Lenient 32-bit rule used by coin creation and coin files: an optional sign
// and one or more digits. Text that is no number gives 0; a number beyond the
// signed 32-bit range gives the nearer bound. The range is tested digit by
// digit, so once the digits read exceed 4294967295 the bound is the result
// even if a bad character follows.
[[nodiscard]] std::int64_t parseLenientInt32(std::string_view text);

// Strict signed 32-bit decimal: an optional sign and one or more digits,
// nothing else, within range. Returns nullopt for anything else.
[[nodiscard]] std::optional<std::int32_t> parseStrictInt32(std::string_view text);

// Strict signed 64-bit decimal, as above but within the 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parseStrictInt64(std::string_view text);

// Signed decimal clamped to the 64-bit range: text that is no number gives 0,
// a number beyond the range gives the nearer end.
[[nodiscard]] std::int64_t parseClampedInt64(std::string_view text);

// The most bytes the decimal form of a 64-bit integer takes.
constexpr std::size_t kMaxDecimalSize = 20;

// Writes the shortest decimal form of value ("-" for negatives, no "+") at
// out, which has room for kMaxDecimalSize bytes, and returns the end of it.
[[nodiscard]] char* writeDecimal(char* out, std::int64_t value);

// Appends the shortest decimal form of value, as writeDecimal writes it.
void appendDecimal(std::string& out, std::int64_t value);

}  // namespace corvane
