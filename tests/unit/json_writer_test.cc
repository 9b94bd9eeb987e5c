// The JSON text rules: string escaping, Base64 and the compact writer.
#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

// Feeds chosen bytes to the string, Base64 and object writers and compares the whole output byte
// for byte, so another valid JSON spelling of the same value would fail too. Small helpers turn
// the appending functions into ones that return a string, and the escaping tests share one row
// type and one checking loop. The writer tests build a document call by call: inside an object a
// key comes before its value, inside an array values stand alone. The text gathers in the string
// given to the writer, and finish ends it with a newline.
std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// Gives the bare encoding; JsonWriter::base64 also puts quotes around it, as the "g" member
// further down shows.
std::string base64(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

// Shows bytes as hex in failure messages, since many cases are not printable.
std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // A plain char may be signed, and a byte such as 0xC3 would then give a negative index into
    // kHex. As unsigned it splits into 12 and 3 and prints "C3 ".
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
    hex += ' ';
  }
  return hex;
}

struct EscapeCase {
  // A std::string rather than a C string, so that a row written with the s suffix can hold a NUL
  // byte; a plain literal would end at it.
  std::string text;
  std::string json;  // without the surrounding quotes
};

// N is deduced from the array, so a row can be added without keeping a count in step.
template <std::size_t N>
void expectEscapes(const EscapeCase (&cases)[N]) {
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(jsonString(c.text), "\"" + c.json + "\"") << "bytes: " << hexBytes(c.text);
  }
}

TEST(AppendJsonString, EscapesAsciiSpecials) {
  // Newline, carriage return and tab have short escapes; the other control bytes take six
  // characters with lower-case hex, even 0x08 and 0x0C, for which JSON also has short forms. The
  // characters <, > and & are escaped although JSON does not require it, while DEL, the slash and
  // the apostrophe pass through.
  const EscapeCase cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\r", "\\r"},
      {"\t", "\\t"},
      {"\x1B", "\\u001b"},
      {"\0"s, "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x08", "\\u0008"},
      {"\x0C", "\\u000c"},
      {"\x1F", "\\u001f"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\x7F", "\x7F"},
      {"/", "/"},
      {"'", "'"},
      {"a\"b\\c\nd<e>f&g", "a\\\"b\\\\c\\nd\\u003ce\\u003ef\\u0026g"},
      {"x\0y"s, "x\\u0000y"},
  };
  expectEscapes(cases);
}

TEST(AppendJsonString, CopiesValidUtf8Unchanged) {
  const EscapeCase cases[] = {
      {"\xC2\x80", "\xC2\x80"},                  // U+0080, smallest 2-byte
      {"\xC3\xA9", "\xC3\xA9"},                  // U+00E9
      {"\xDF\xBF", "\xDF\xBF"},                  // U+07FF
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800, smallest 3-byte
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC
      {"\xE2\x80\xA7", "\xE2\x80\xA7"},          // U+2027, next to the separators
      {"\xE2\x80\xAA", "\xE2\x80\xAA"},          // U+202A
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000, just above them
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000, smallest 4-byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the largest
      {"\xE2\x96\x88<\xC3\xA9", "\xE2\x96\x88\\u003c\xC3\xA9"},
  };
  expectEscapes(cases);
}

TEST(AppendJsonString, EscapesLineAndParagraphSeparators) {
  // The third literal is split because a hex escape takes in all hex digits that follow: "\xA8b"
  // would be read as one number too big for a char.
  const EscapeCase cases[] = {
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
  };
  expectEscapes(cases);
}

TEST(AppendJsonString, ReplacesEachByteOutsideValidUtf8) {
  // The replacement is per byte, not per broken sequence: E2 82 at the end gives two. Reading
  // starts again at the very next byte, so E2 28 A8 gives a replacement, the "(" that 28 stands
  // for, and another replacement.
  const EscapeCase cases[] = {
      {"\x80", "\\ufffd"},                          // lone continuation
      {"\xBF\x80", "\\ufffd\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xC3", "\\ufffd"},                          // 2-byte cut at the end
      {"\xE2\x82", "\\ufffd\\ufffd"},               // 3-byte cut at the end
      {"\xF0\x9F\x98", "\\ufffd\\ufffd\\ufffd"},    // 4-byte cut at the end
      {"\xC3" "A", "\\ufffdA"},                     // lead byte without continuation
      {"\xE2\x82" "A", "\\ufffd\\ufffdA"},
      {"\xC0\x80", "\\ufffd\\ufffd"},               // overlong NUL
      {"\xC1\xBF", "\\ufffd\\ufffd"},               // overlong 2-byte
      {"\xE0\x80\x80", "\\ufffd\\ufffd\\ufffd"},    // overlong 3-byte
      {"\xE0\x9F\xBF", "\\ufffd\\ufffd\\ufffd"},
      {"\xF0\x8F\xBF\xBF", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // overlong 4-byte
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},    // surrogate U+D800
      {"\xED\xBF\xBF", "\\ufffd\\ufffd\\ufffd"},    // surrogate U+DFFF
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xF5", "\\ufffd"},
      {"\xF8", "\\ufffd"},
      {"\xFE", "\\ufffd"},
      {"\xFF", "\\ufffd"},
      {"\xFF\xC3\xA9", "\\ufffd\xC3\xA9"},          // a valid sequence right after a bad byte
      {"\xE2\x80", "\\ufffd\\ufffd"},               // a separator cut short is no separator
      {"\xE2\x28\xA8", "\\ufffd(\\ufffd"},
  };
  expectEscapes(cases);
}

// The tables above start from an empty string and would not notice a function that cleared its
// output first.
TEST(AppendJsonString, AppendsToWhatIsThere) {
  std::string out = "prefix:";
  appendJsonString(out, "x");
  EXPECT_EQ(out, "prefix:\"x\"");
}

TEST(AppendBase64, MatchesTheStandardTestVectors) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // Three bytes become four characters, and a shorter last group is padded with "=". FB EF BE
  // splits into four groups of 111110, or 62, hence "++++"; FF FF FF gives 63 four times, hence
  // "////". Both also need bytes above 0x7F to be taken as unsigned.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xEF\xBE", "++++"},
      {"\0\0\0"s, "AAAA"},
      {"\xFF", "/w=="},
      {"\xFF\xFE", "//4="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64(c.bytes), c.encoded) << "bytes: " << hexBytes(c.bytes);
}

TEST(JsonWriter, WritesCompactObjectsWithCommasBetweenMembers) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("a");
  json.integer(1);
  json.key("b");
  json.string("x");
  json.key("c");
  json.beginObject();
  json.endObject();
  // The empty object before this key still counts as a member, so a comma must follow it.
  json.key("d");
  json.beginObject();
  json.key("e");
  json.integer(-2);
  json.key("f");
  json.beginObject();
  json.key("g");
  json.base64("foo");
  json.endObject();
  json.endObject();
  // Two objects have just closed, and the comma here belongs to the outermost one, which already
  // has members.
  json.key("h");
  json.integer(0);
  json.endObject();
  json.finish();
  EXPECT_EQ(out, "{\"a\":1,\"b\":\"x\",\"c\":{},\"d\":{\"e\":-2,\"f\":{\"g\":\"Zm9v\"}},\"h\":0}\n");
}

TEST(JsonWriter, EmptyObject) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.endObject();
  json.finish();
  EXPECT_EQ(out, "{}\n");
}

TEST(JsonWriter, EscapesKeysLikeStrings) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("<k\"\x80>");
  json.string("\n");
  json.endObject();
  // Without finish there is no newline, yet the text is already complete in out.
  EXPECT_EQ(out, "{\"\\u003ck\\\"\\ufffd\\u003e\":\"\\n\"}");
}

TEST(JsonWriter, WritesIntegersInShortestDecimal) {
  struct Case {
    std::int64_t value;
    std::string text;
  };
  // The smallest value has no positive counterpart in 64 bits, so code that negates first and then
  // prints the digits would overflow on it.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-5, "-5"},
      {1000, "1000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter json(out);
    json.beginObject();
    json.key("n");
    json.integer(c.value);
    json.endObject();
    EXPECT_EQ(out, "{\"n\":" + c.text + "}") << "value: " << c.value;
  }
}

TEST(JsonWriter, WritesArraysAndBooleansWithCommasBetweenElements) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("empty");
  json.beginArray();
  json.endArray();
  json.key("list");
  json.beginArray();
  json.boolean(true);
  json.boolean(false);
  json.string("x");
  json.beginObject();
  json.key("n");
  json.integer(1);
  json.endObject();
  // Closing the object leads back into the array: the next element needs a comma but no key.
  json.beginArray();
  json.endArray();
  json.endArray();
  json.key("after");
  json.boolean(false);
  json.endObject();
  EXPECT_EQ(out, "{\"empty\":[],\"list\":[true,false,\"x\",{\"n\":1},[]],\"after\":false}");
}

TEST(JsonWriter, FinishAddsExactlyOneNewline) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("failure");
  json.string("No signature is provided");
  json.endObject();
  json.finish();
  EXPECT_EQ(out, "{\"failure\":\"No signature is provided\"}\n");
}

}  // namespace
}  // namespace corvane
