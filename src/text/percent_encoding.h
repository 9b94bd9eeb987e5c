// Percent-decoding shared by the request path and the query string, and the
// encoding of a query component.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class PlusSign { kKept, kSpace };

// Decodes "%" followed by two hexadecimal digits (either case) to that byte,
// and "+" to a space when asked. Returns nullopt when a "%" is not followed by
// two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus);

// The same decoding appended to out; false when a "%" is not followed by two
// hexadecimal digits, out then holding the part decoded before it.
bool appendPercentDecoded(std::string& out, std::string_view text, PlusSign plus);

// The length of the run at the start of text that decodes to itself: up to
// the first "%", or the first "+" when it decodes to a space.
std::size_t unescapedLength(std::string_view text, PlusSign plus);

// Appends text with every byte for which kept is false written as "%" and
// two uppercase digits.
void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(unsigned char));

// Appends text as a query component: every byte but the unreserved ones
// (letters, digits, "-", ".", "_", "~") percent-encoded, so that decoding
// gives text back whatever bytes it holds.
void appendQueryComponent(std::string& out, std::string_view text);

}  // namespace corvane
