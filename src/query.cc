#include "query.h"

namespace corvane {
namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when text decodes to exactly key (and decodes at all).
bool decodesTo(std::string_view text, std::string_view key) {
  const std::optional<std::string> decoded = decodeQueryComponent(text);
  return decoded && *decoded == key;
}

}  // namespace

std::optional<std::string> decodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
  for (;;) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    if (!pair.empty() && pair.find(';') == std::string_view::npos) {
      const std::size_t eq = pair.find('=');
      const std::string_view rawKey = pair.substr(0, eq);
      const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (decodesTo(rawKey, key)) {
        std::optional<std::string> value = decodeQueryComponent(rawValue);
        if (value) return value;
      }
    }
    if (amp == std::string_view::npos) break;
    rawQuery.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string queryParam(std::string_view rawQuery, std::string_view key) {
  std::optional<std::string> value = firstQueryValue(rawQuery, key);
  return value ? std::move(*value) : std::string();
}

}  // namespace corvane
