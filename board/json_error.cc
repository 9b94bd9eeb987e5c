// The board's own error answers: {"error": "..."} bodies the page shows as they are.
#include "json_error.h"

#include "text/json_writer.h"

namespace corvane::board {

std::string jsonError(std::string_view message) {
  std::string text;
  JsonWriter json(text);
  json.beginObject();
  json.key("error");
  json.string(message);
  json.endObject();
  json.finish();
  return text;
}

}  // namespace corvane::board
