#include "text/query.h"

#include <algorithm>

#include "text/percent_encoding.h"

namespace corvane {
namespace {

// True when text decodes to exactly key (and decodes at all).
bool decodesTo(std::string_view text, std::string_view key) {
  const std::optional<std::string> decoded = decodeQueryComponent(text);
  return decoded && *decoded == key;
}

// Whether raw, a key as sent, can decode to a text of size bytes: an escape
// of three bytes gives one, any other byte one.
bool canDecodeToSize(std::string_view raw, std::size_t size) { return raw.size() >= size && raw.size() <= 3 * size; }

// The index of the first key not yet found that raw decodes to, or count when none.
std::size_t wantedKeyIndex(std::string_view raw, const std::string_view* keys, const bool* found, std::size_t count) {
  const bool plain = unescapedLength(raw, PlusSign::kSpace) == raw.size();
  std::optional<std::string> decoded;
  for (std::size_t i = 0; i < count; ++i) {
    if (found[i] || !canDecodeToSize(raw, keys[i].size())) continue;
    if (plain) {
      if (raw == keys[i]) return i;
      continue;
    }
    if (!decoded) {
      decoded = decodeQueryComponent(raw);
      if (!decoded) return count;  // a bad escape drops the pair
    }
    if (*decoded == keys[i]) return i;
  }
  return count;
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

void readQueryParams(std::string_view rawQuery, const std::string_view* keys, std::string* values, std::size_t count) {
  bool found[kMaxQueryParams] = {};
  count = std::min(count, kMaxQueryParams);
  std::size_t left = count;
  while (left > 0) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    if (!pair.empty() && pair.find(';') == std::string_view::npos) {
      const std::size_t eq = pair.find('=');
      const std::size_t index = wantedKeyIndex(pair.substr(0, eq), keys, found, count);
      if (index < count) {
        const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Decoded in place: a bad escape leaves the value unset, as if the pair were absent.
        std::string& value = values[index];
        value.clear();
        if (appendPercentDecoded(value, rawValue, PlusSign::kSpace)) {
          found[index] = true;
          --left;
        } else {
          value.clear();
        }
      }
    }
    if (amp == std::string_view::npos) break;
    rawQuery.remove_prefix(amp + 1);
  }
}

}  // namespace corvane
