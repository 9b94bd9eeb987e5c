// What a request handler sees of one HTTP exchange: the request's decoded
// path and raw query, and the answer under construction.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct Request {
  std::string path;          // percent-decoded
  std::string_view rawQuery; // everything after the first "?", undecoded
};

struct Response {
  // Sets a header, replacing any earlier value of the same name.
  void setHeader(std::string_view name, std::string_view value) {
    for (auto& header : headers) {
      if (header.first == name) {
        header.second.assign(value);
        return;
      }
    }
    headers.emplace_back(name, value);
  }

  // Clears the answer for reuse, keeping the buffers' capacity.
  void reset() {
    headers.clear();
    body.clear();
  }

  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace corvane
