// ASCII letter case: the case-insensitive comparisons of HTTP's tokens, host
// names and media types, which fold A to Z only, whatever the locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace corvane {

[[nodiscard]] constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b differ at most in the case of ASCII letters.
[[nodiscard]] constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// True when text begins with prefix, ASCII letters compared without case.
[[nodiscard]] constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// text with its ASCII capitals made small.
[[nodiscard]] inline std::string asciiLowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
  return lowered;
}

}  // namespace corvane
