// The board's own error answers: {"error": "..."} bodies the page shows as they are.
#include "json_error.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace corvane::board {

std::string jsonError(std::string_view message) {
  boost::json::object error;
  error["error"] = message;
  std::string text = boost::json::serialize(error);
  text.push_back('\n');
  return text;
}

}  // namespace corvane::board
