/*
 * Finds a parameter by walking the raw query from pair to pair, and decodes only after splitting,
 * so an escaped "&" or "=" stays part of its key or value. The walk ends at the first pair whose
 * key matches and whose value decodes.
 */
#include "query.h"

#include "percent_encoding.h"

namespace corvane {
namespace {

// True when text decodes to exactly key (and decodes at all).
bool decodesTo(std::string_view text, std::string_view key) {
  // The key is decoded too, so "%61brv" matches "abrv".
  const std::optional<std::string> decoded = decodeQueryComponent(text);
  return decoded && *decoded == key;
}

}  // namespace

std::optional<std::string> decodeQueryComponent(std::string_view text) {
  return percentDecode(text, PlusSign::kSpace);
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
  for (;;) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    if (!pair.empty() && pair.find(';') == std::string_view::npos) {
      const std::size_t eq = pair.find('=');
      const std::string_view rawKey = pair.substr(0, eq);
      // Only the first "=" splits, so "a=b=c" has the value "b=c"; a pair without one has an empty
      // value.
      const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (decodesTo(rawKey, key)) {
        std::optional<std::string> value = decodeQueryComponent(rawValue);
        // A bad escape does not end the search: "a=%zz&a=1" yields "1".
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
