// Fuzzes query decoding and the parameter rule: the input is a raw query
// string, read against a plain reference reading of the decoding rules.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/query.h"
#include "support/fuzz_check.h"

namespace {

// Each key tried walks the pairs again, so the cap keeps an input of many short pairs from costing
// quadratic time.
constexpr std::size_t kMaxKeysTried = 32;
constexpr std::string_view kServiceKeys[] = {"abrv", "metadata", "value",    "amt",
                                             "signature", "username", "password"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only for characters isHexDigit accepts. Digits sort below the letters, and | 0x20 folds case:
// 'A' is 0x41, becomes 0x61 and gives 10.
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The decoding rule read literally: "+" is a space, "%" and two hex digits a
// byte, a "%" without them spoils the whole component.
std::optional<std::string> referenceDecode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%') {
      // The length test comes first, so the two bytes after "%" are read only when they exist; a
      // final "%4" has two bytes left and spoils the text.
      if (text.size() - i < 3 || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
      // Stepping over the whole escape keeps its result from being decoded again: "%2541" gives
      // "%41", not "A".
      i += 3;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
      i += 1;
    }
  }
  return out;
}

// Splits at every "&" and keeps empty pieces: "a&&b" gives three, and an empty query gives one
// empty piece, so the result is never empty.
std::vector<std::string_view> splitPairs(std::string_view query) {
  std::vector<std::string_view> pairs;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    pairs.push_back(query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) return pairs;
    start = amp + 1;
  }
}

struct Pair {
  std::string key;
  std::string value;
};

// The pairs that count, decoded: those with a ";" or a bad escape dropped,
// empty ones skipped.
std::vector<Pair> referencePairs(std::string_view query) {
  std::vector<Pair> pairs;
  for (const std::string_view pair : splitPairs(query)) {
    // The ";" is looked for before decoding, so a raw one drops the pair while "%3B" passes as
    // data.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" splits: "a=b=c" is key "a", value "b=c". Without one, eq is npos, so the
    // whole piece is the key and the value is empty.
    const std::size_t eq = pair.find('=');
    const std::optional<std::string> key = referenceDecode(pair.substr(0, eq));
    const std::optional<std::string> value =
        referenceDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key && value) pairs.push_back({*key, *value});
  }
  return pairs;
}

// A key present with an empty value gives an empty string, not nullopt; checkKey depends on
// telling the two apart.
std::optional<std::string> referenceFirstValue(const std::vector<Pair>& pairs, std::string_view key) {
  for (const Pair& pair : pairs) {
    if (pair.key == key) return pair.value;
  }
  return std::nullopt;
}

// Every byte escaped, hex digits in alternating case, spaces as "+".
std::string encodeComponent(std::string_view bytes) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == ' ') {
      out.push_back('+');
      continue;
    }
    // Case follows the byte's position, so both cases of digit reach the decoder: "zz" becomes
    // "%7A%7a".
    const char* digits = i % 2 == 0 ? kUpper : kLower;
    out.push_back('%');
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
  }
  return out;
}

void checkComponent(std::string_view text) {
  const std::optional<std::string> decoded = corvane::decodeQueryComponent(text);
  FUZZ_CHECK(decoded == referenceDecode(text));
  if (!decoded) return;
  FUZZ_CHECK(decoded->size() <= text.size());
  if (text.find_first_of("%+") == std::string_view::npos) FUZZ_CHECK(*decoded == text);
  FUZZ_CHECK(corvane::decodeQueryComponent(encodeComponent(*decoded)) == decoded);
}

void checkKey(std::string_view query, const std::vector<Pair>& pairs, std::string_view key) {
  const std::optional<std::string> first = corvane::firstQueryValue(query, key);
  FUZZ_CHECK(first == referenceFirstValue(pairs, key));
  if (first) FUZZ_CHECK(first->size() <= query.size());
  const std::string param = corvane::queryParam(query, key);
  // The result of queryParam cannot tell absent from empty: it must be empty for a missing key and
  // for an empty value alike, and equal the first value otherwise.
  FUZZ_CHECK(param.empty() == (!first || first->empty()));
  if (first) FUZZ_CHECK(param == *first);
}

// A pair written by encoding wins when it comes first, and loses to any
// earlier pair of its key when it comes last.
void checkEncodedPair(std::string_view query, const std::vector<Pair>& pairs, std::string_view key) {
  const std::string value(query);
  const std::string pair = encodeComponent(key) + "=" + encodeComponent(value);
  // Encoding leaves no raw "&", ";" or "=" inside key or value, so the pair's only "=" is the
  // separator and the raw query beside it cannot change how it splits.
  FUZZ_CHECK(corvane::firstQueryValue(pair + "&" + value, key) == value);
  const std::optional<std::string> earlier = referenceFirstValue(pairs, key);
  FUZZ_CHECK(corvane::firstQueryValue(value + "&" + pair, key) == (earlier ? *earlier : value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  checkComponent(query);
  const std::vector<Pair> pairs = referencePairs(query);
  for (const std::string_view key : kServiceKeys) checkKey(query, pairs, key);
  checkEncodedPair(query, pairs, kServiceKeys[0]);
  // A key the query surely holds, so the case where an earlier pair wins is tested as well.
  if (!pairs.empty()) checkEncodedPair(query, pairs, pairs.front().key);
  const std::vector<std::string_view> rawPairs = splitPairs(query);
  for (std::size_t i = 0; i < rawPairs.size() && i < kMaxKeysTried; ++i) {
    const std::size_t eq = rawPairs[i].find('=');
    // One bad escape makes the whole query undecodable and ends that check early; piece by piece,
    // the well-formed parts are still compared.
    checkComponent(rawPairs[i].substr(0, eq));
    if (eq != std::string_view::npos) checkComponent(rawPairs[i].substr(eq + 1));
  }
  for (std::size_t i = 0; i < pairs.size() && i < kMaxKeysTried; ++i) checkKey(query, pairs, pairs[i].key);
  // An empty key can be matched: "=v" has one, while an empty piece between two "&" is no pair at
  // all.
  checkKey(query, pairs, "");
  return 0;
}
