// An independent reader of the JSON text the service writes.
#include "json_check.h"

#include <cstdint>

namespace corvane_fuzz {
namespace {

// Bounds the recursion between readValue and readObject. The document itself is depth 0, so a
// value at depth 16 is still read and one at depth 17 fails the whole document.
constexpr int kMaxDepth = 16;
constexpr char kInt64MaxDigits[] = "9223372036854775807";
// One more than the positive limit, since two's complement reaches one further below zero. Both
// limits are kept as digits because this magnitude does not fit in an int64.
constexpr char kInt64MinDigits[] = "9223372036854775808";

// Stops at three bytes because a code point read from four hex digits is at most 0xFFFF. For
// example 0x2028 becomes E2 80 A8.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | codePoint >> 6));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | codePoint >> 12));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

int lowercaseHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The characters the writer writes as \u escapes, and only those.
bool isEscapedCodePoint(std::uint32_t codePoint) {
  if (codePoint < 0x20) return codePoint != '\n' && codePoint != '\r' && codePoint != '\t';
  return codePoint == '<' || codePoint == '>' || codePoint == '&' || codePoint == 0x2028 ||
         codePoint == 0x2029 || codePoint == 0xFFFD;
}

// True when digits (no sign) is at most the magnitude limit, both without leading zeros.
bool fitsMagnitude(std::string_view digits, std::string_view limit) {
  // Without leading zeros the longer number is the larger, and at equal length byte order is
  // numeric order. Comparing text this way cannot overflow, however many digits come in.
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> readDocument() {
    JsonValue value;
    // Text left over after the value fails the document, even a final newline, so a caller must
    // cut that off first as readBody does.
    if (!readValue(value, 0) || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  bool readValue(JsonValue& value, int depth) {
    if (atEnd() || depth > kMaxDepth) return false;
    if (peek() == '{') {
      value.kind = JsonValue::Kind::kObject;
      return readObject(value, depth);
    }
    if (peek() == '"') {
      value.kind = JsonValue::Kind::kString;
      return readString(value.text);
    }
    // Anything that opens neither an object nor a string is tried as a number. Arrays, literals
    // and whitespace are refused there, for want of a digit.
    value.kind = JsonValue::Kind::kNumber;
    return readNumber(value.text);
  }

  bool readObject(JsonValue& value, int depth) {
    ++pos_;  // '{'
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string key;
      JsonValue member;
      // Every pass must begin at a key, so a comma followed by a closing brace fails here; only
      // the check before the loop accepts an empty object.
      if (atEnd() || peek() != '"' || !readString(key)) return false;
      if (atEnd() || peek() != ':') return false;
      ++pos_;
      if (!readValue(member, depth + 1)) return false;
      // Name and value are pushed together, once both are read, so the same index in keys and
      // values belongs to one member. Duplicate names are all kept.
      value.keys.push_back(std::move(key));
      value.values.push_back(std::move(member));
      if (atEnd()) return false;
      const char next = text_[pos_++];
      if (next == '}') return true;
      if (next != ',') return false;
    }
  }

  bool readString(std::string& out) {
    ++pos_;  // opening quote
    while (!atEnd()) {
      // Taken as unsigned so that bytes from 0x80 up, negative where char is signed, are not
      // mistaken for control bytes below.
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!readEscape(out)) return false;
        continue;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') return false;
      const std::size_t length = wellFormedUtf8Length(text_, pos_);
      if (length == 0) return false;
      const std::string_view sequence = text_.substr(pos_, length);
      if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9") return false;
      out.append(sequence);
      pos_ += length;
    }
    return false;
  }

  bool readEscape(std::string& out) {
    // Needs the backslash and the character after it, so a text ending in a lone backslash fails
    // instead of being read past its end.
    if (pos_ + 1 >= text_.size()) return false;
    const char kind = text_[pos_ + 1];
    pos_ += 2;
    switch (kind) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return readUnicodeEscape(out);
      default: return false;
    }
  }

  bool readUnicodeEscape(std::string& out) {
    // The subtraction cannot wrap: readEscape moved pos_ by two only after checking that both
    // bytes exist.
    if (text_.size() - pos_ < 4) return false;
    std::uint32_t codePoint = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = lowercaseHexValue(text_[pos_ + k]);
      if (digit < 0) return false;
      codePoint = codePoint * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    if (!isEscapedCodePoint(codePoint)) return false;
    appendUtf8(out, codePoint);
    return true;
  }

  bool readNumber(std::string& out) {
    const std::size_t start = pos_;
    // Peeking without an end check relies on readValue having found at least one byte here.
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    const std::size_t digitsStart = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    const std::string_view digits = text_.substr(digitsStart, pos_ - digitsStart);
    if (digits.empty()) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    if (negative && digits == "0") return false;
    // The sign picks the limit: -9223372036854775808 passes, while the same digits without the
    // minus are refused.
    if (!fitsMagnitude(digits, negative ? kInt64MinDigits : kInt64MaxDigits)) return false;
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Decodes first and judges the code point afterwards. The caller must pass an i below text.size(),
// since the lead byte is read unchecked.
std::size_t wellFormedUtf8Length(std::string_view text, std::size_t i) {
  static constexpr std::uint32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t codePoint;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above, none of which can
    // start a sequence.
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (next & 0x3F);
  }
  // Refuses a longer form than the value needs: C0 80 decodes to 0, below the 0x80 that two bytes
  // must reach.
  if (codePoint < kSmallestOfLength[length] || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = wellFormedUtf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = wellFormedUtf8Length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a truncated E2 80 yields two replacements and a valid
      // sequence right after a bad byte is still found.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Returns the first match when a name is repeated, and nullptr for strings and numbers, whose keys
// are empty. The pointer refers into values, so it lasts only as long as this object stays
// unchanged.
const JsonValue* JsonValue::member(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

std::optional<JsonValue> parseServiceJson(std::string_view text) { return Reader(text).readDocument(); }

}  // namespace corvane_fuzz
