// Percent-decoding shared by the request path and the query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class PlusSign { kKept, kSpace };

// Decodes "%" followed by two hexadecimal digits (either case) to that byte,
// and "+" to a space when asked. Returns nullopt when a "%" is not followed by
// two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus);

}  // namespace corvane
