// Fuzzes the JSON text rules: appendJsonString and appendBase64 on arbitrary
// bytes, read back by an independent strict reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/json_writer.h"
#include "support/fuzz_check.h"
#include "support/json_check.h"

namespace {

using corvane_fuzz::JsonValue;

// Output is appended: what the buffer held before must stay untouched.
constexpr std::string_view kEarlierOutput = "{\"k\":";

// These are the bytes the writer must leave alone: printable ASCII less the quote, the backslash
// and the three HTML characters. False means only that no exact copy is demanded, not that the
// byte must be escaped.
bool isCopiedAsIs(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

bool allCopiedAsIs(std::string_view text) {
  for (const char c : text) {
    if (!isCopiedAsIs(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void checkJsonString(std::string_view text) {
  std::string out(kEarlierOutput);
  corvane::appendJsonString(out, text);
  FUZZ_CHECK(std::string_view(out).substr(0, kEarlierOutput.size()) == kEarlierOutput);
  // The prefix test above also proves that out is at least this long, so the substr cannot throw.
  const std::string_view written = std::string_view(out).substr(kEarlierOutput.size());
  // Two bytes at least, or a lone quote would pass as both ends and size() - 2 below would wrap
  // round.
  FUZZ_CHECK(written.size() >= 2 && written.front() == '"' && written.back() == '"');
  for (const char c : written) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK_ABOUT(byte >= 0x20 && c != '<' && c != '>' && c != '&', written);
  }
  FUZZ_CHECK_ABOUT(corvane_fuzz::isValidUtf8(written), written);
  // The reader also refuses raw U+2028 and U+2029 and escapes the writer never makes.
  const std::optional<JsonValue> value = corvane_fuzz::parseServiceJson(written);
  FUZZ_CHECK_ABOUT(value && value->kind == JsonValue::Kind::kString, written);
  FUZZ_CHECK_ABOUT(value->text == corvane_fuzz::replaceInvalidUtf8(text), written);
  // Parsing back would also accept needless escapes; this exact comparison refuses them for plain
  // text.
  if (allCopiedAsIs(text)) FUZZ_CHECK(written.substr(1, written.size() - 2) == text);
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes padded standard Base64; nullopt for anything else, non-zero
// leftover bits included.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=' count as padding. A third stays in the text and is refused below, where
  // base64Value gives -1 for it.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const char c : text.substr(0, text.size() - padding)) {
    const int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // Old bits are not masked off: they shift out of the unsigned word, and only the low bitCount
    // bits, 12 at most, still matter. "TWE=" gives 19, 22 and 4, so 18 bits: 0x4D, 0x61 and two
    // zero bits left over.
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  if ((bits & ((1u << bitCount) - 1)) != 0) return std::nullopt;
  return out;
}

void checkBase64(std::string_view bytes) {
  std::string out(kEarlierOutput);
  corvane::appendBase64(out, bytes);
  FUZZ_CHECK(std::string_view(out).substr(0, kEarlierOutput.size()) == kEarlierOutput);
  const std::string_view written = std::string_view(out).substr(kEarlierOutput.size());
  // Three bytes, or a last group of fewer, take four characters: 0 bytes give 0, 1 gives 4, 4 give
  // 8.
  FUZZ_CHECK(written.size() == 4 * ((bytes.size() + 2) / 3));
  // A nullopt never equals bytes, so text that fails to decode breaks the check too.
  FUZZ_CHECK_ABOUT(decodeBase64(written) == bytes, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkJsonString(bytes);
  checkBase64(bytes);
  return 0;
}
