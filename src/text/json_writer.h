// The JSON text rules: a compact writer that appends to one caller-owned buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Appends text as a JSON string: quotes and backslashes escaped, \n \r \t,
// other control bytes as \u00xx, <, > and & as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, and every byte outside a valid UTF-8 sequence
// as \ufffd. Everything else, 0x7F included, is copied unchanged.
void appendJsonString(std::string& out, std::string_view text);

// The most bytes the JSON string form of a text of textSize bytes can take.
constexpr std::size_t maxJsonStringSize(std::size_t textSize) { return 6 * textSize + 2; }

// Writes the JSON string form of text at out, which must have room for
// maxJsonStringSize(text.size()) bytes, and returns the end of what it wrote.
[[nodiscard]] char* writeJsonString(char* out, std::string_view text);

// Appends the RFC 4648 Base64 encoding (standard alphabet, padded) of bytes.
void appendBase64(std::string& out, std::string_view bytes);

// Writes one compact JSON document into out. Members are separated
// automatically; the caller writes keys in the order it wants them.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);
  // A string holding the Base64 form of raw bytes.
  void base64(std::string_view bytes);
  // Ends the document with its single trailing newline.
  void finish();

 private:
  void beforeValue();

  std::string& out_;
  bool needsComma_ = false;
};

}  // namespace corvane
