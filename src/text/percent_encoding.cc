// Percent-decoding and the encoding of a query component.
#include "text/percent_encoding.h"

#include "text/hex.h"

namespace corvane {

std::size_t unescapedLength(std::string_view text, PlusSign plus) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != '%' && !(text[i] == '+' && plus == PlusSign::kSpace)) ++i;
  return i;
}

bool appendPercentDecoded(std::string& out, std::string_view text, PlusSign plus) {
  for (;;) {
    // Runs that decode to themselves are copied whole.
    const std::size_t run = unescapedLength(text, plus);
    out.append(text.data(), run);
    text.remove_prefix(run);
    // Tested before front(), which needs a non-empty view.
    if (text.empty()) return true;
    // A '+' ends a run only under PlusSign::kSpace, so plus needs no second test; otherwise the
    // byte here is '%'.
    if (text.front() == '+') {
      out.push_back(' ');
      text.remove_prefix(1);
      continue;
    }
    if (text.size() < 3) return false;
    const int high = hexDigitValue(text[1]);
    const int low = hexDigitValue(text[2]);
    if (high < 0 || low < 0) return false;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The result isn't scanned again, so "%252F" decodes to
    // "%2F".
    out.push_back(static_cast<char>(high * 16 + low));
    text.remove_prefix(3);
  }
}

std::optional<std::string> percentDecode(std::string_view text, PlusSign plus) {
  std::string out;
  // Decoding never lengthens text, so this one reservation is enough.
  out.reserve(text.size());
  if (!appendPercentDecoded(out, text, plus)) return std::nullopt;
  return out;
}

namespace {

constexpr bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// For the output to decode back to text, kept must refuse '%', and also '+' if the decoder reads
// it as a space.
void appendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(unsigned char)) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept(byte)) {
      out.push_back(c);
    } else {
      char escape[3] = {'%'};
      // writeHexByte returns the end of the three bytes, which bounds the append without a
      // terminator: 0xE9 becomes "%E9".
      out.append(escape, writeHexByte(escape + 1, byte, HexCase::kUpper));
    }
  }
}

void appendQueryComponent(std::string& out, std::string_view text) { appendPercentEncoded(out, text, isUnreserved); }

}  // namespace corvane
