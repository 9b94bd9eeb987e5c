// Hexadecimal digits: a byte written as two digits, and the value of a digit read back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Letters for the digits 10 to 15: lowercase in signatures and JSON escapes,
// uppercase in percent-encoded paths.
enum class HexCase { kLower, kUpper };

inline constexpr char kHexDigits[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};

// Writes the two digits of byte at out, high nibble first, and returns the end.
[[nodiscard]] inline char* writeHexByte(char* out, unsigned char byte, HexCase letters = HexCase::kLower) {
  const char* const digits = kHexDigits[letters == HexCase::kUpper];
  *out++ = digits[byte >> 4];
  *out++ = digits[byte & 0xF];
  return out;
}

// Appends the lowercase digits of size bytes, two per byte.
inline void appendHex(std::string& out, const unsigned char* bytes, std::size_t size) {
  const std::size_t start = out.size();
  out.resize(start + 2 * size);
  char* digit = out.data() + start;
  for (std::size_t i = 0; i < size; ++i) digit = writeHexByte(digit, bytes[i]);
}

// True when every byte of text is a lowercase hexadecimal digit.
[[nodiscard]] constexpr bool isLowercaseHex(std::string_view text) {
  return text.find_first_not_of(kHexDigits[0]) == std::string_view::npos;
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
[[nodiscard]] constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace corvane
