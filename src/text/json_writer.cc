// The JSON text rules: a compact writer that appends to one caller-owned buffer.
#include "text/json_writer.h"

#include <cstring>

#include "text/decimal.h"
#include "text/hex.h"

namespace corvane {
namespace {

// Bytes that may be copied as they are: printable ASCII except " \\ < > &.
constexpr bool isPlainAscii(unsigned char c) {
  // Bytes from 0x80 up aren't plain even when valid, so they stop the run and reach the UTF-8
  // check.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// The test for all 256 byte values is worked out at compile time, so scanning a run costs one
// lookup per byte. Index it by unsigned char: a plain char may be negative.
struct PlainAsciiTable {
  constexpr PlainAsciiTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = isPlainAscii(static_cast<unsigned char>(c));
  }
  bool plain[256];
};

constexpr PlainAsciiTable kPlainAscii;

// Length of the run of plain bytes at the start of text.
std::size_t plainPrefixLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && kPlainAscii.plain[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// Writes at most six bytes, the growth per input byte that maxJsonStringSize allows for.
char* writeAsciiEscape(char* out, unsigned char c) {
  *out++ = '\\';
  switch (c) {
    case '"': *out++ = '"'; return out;
    case '\\': *out++ = '\\'; return out;
    case '\n': *out++ = 'n'; return out;
    case '\r': *out++ = 'r'; return out;
    case '\t': *out++ = 't'; return out;
    default:
      // Control bytes, and < > & so that no answer can be read as markup.
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      return writeHexByte(out, c);
  }
}

char* writeLiteral(char* out, std::string_view literal) {
  std::memcpy(out, literal.data(), literal.size());
  return out + literal.size();
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when
// the byte there begins none (overlong forms, surrogates and code points past
// U+10FFFF are not well formed).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t left = text.size() - i;
  // Narrowing the second byte's range is enough to reject bad code points: after E0, 80 to 9F
  // would be overlong; after ED, A0 to BF would be surrogates; after F0, 80 to 8F would be
  // overlong; after F4, 90 and up would pass U+10FFFF.
  unsigned char minSecond = 0x80, maxSecond = 0xBF;
  std::size_t length;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) minSecond = 0xA0;
    if (lead == 0xED) maxSecond = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) minSecond = 0x90;
    if (lead == 0xF4) maxSecond = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below: a sequence cut off by the end of text would otherwise be read
  // past it.
  if (left < length) return 0;
  if (byte(i + 1) < minSecond || byte(i + 1) > maxSecond) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(byte(i + k))) return 0;
  }
  return length;
}

bool isLineOrParagraphSeparator(std::string_view sequence) {
  return sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

}  // namespace

char* writeJsonString(char* out, std::string_view text) {
  *out++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t plain = plainPrefixLength(text.substr(i));
    std::memcpy(out, text.data() + i, plain);
    out += plain;
    i += plain;
    // Text that ends in a plain run has no byte left to examine at i.
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out = writeAsciiEscape(out, c);
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out = writeLiteral(out, "\\ufffd");
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    if (isLineOrParagraphSeparator(sequence)) {
      // The two separators differ only in their last byte, A8 or A9.
      out = writeLiteral(out, sequence.back() == '\xA8' ? "\\u2028" : "\\u2029");
    } else {
      out = writeLiteral(out, sequence);
    }
    i += length;
  }
  *out++ = '"';
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  // Names, abbreviations and most texts need no escape: copied without
  // sizing the buffer for the worst case first.
  if (plainPrefixLength(text) == text.size()) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  // Grows to the worst case, writes in place, then trims to the end reached. Growth may move the
  // buffer, so text must not point into out.
  const std::size_t start = out.size();
  out.resize(start + maxJsonStringSize(text.size()));
  char* const end = writeJsonString(out.data() + start, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void appendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over their
  // neighbours in the group.
  const auto at = [&](std::size_t k) -> std::uint32_t { return static_cast<unsigned char>(bytes[k]); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // Missing bytes count as zero bits and "=" fills the group to four characters: "M" gives "TQ==",
  // "Ma" gives "TWE=".
  const std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out.push_back(kAlphabet[(group >> 18) & 0x3F]);
  out.push_back(kAlphabet[(group >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
  out.push_back('=');
}

// needsComma_ is true just after a complete value and false after an opening bracket or a key, so
// one flag places the commas at any depth.
void JsonWriter::beforeValue() {
  if (needsComma_) out_.push_back(',');
}

void JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  needsComma_ = false;
}

void JsonWriter::endObject() {
  out_.push_back('}');
  // The closed object is itself a value of its parent, so whatever follows there needs a comma;
  // the parent's state need not be saved.
  needsComma_ = true;
}

void JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  needsComma_ = false;
}

void JsonWriter::endArray() {
  out_.push_back(']');
  needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_.push_back(':');
  // The comma went before the key; the value after the colon must not get another.
  needsComma_ = false;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
  needsComma_ = true;
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  appendDecimal(out_, value);
  needsComma_ = true;
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
  needsComma_ = true;
}

void JsonWriter::base64(std::string_view bytes) {
  beforeValue();
  // The Base64 alphabet holds nothing that JSON escapes, so the text goes between quotes without
  // appendJsonString.
  out_.push_back('"');
  appendBase64(out_, bytes);
  out_.push_back('"');
  needsComma_ = true;
}

void JsonWriter::finish() { out_.push_back('\n'); }

}  // namespace corvane
