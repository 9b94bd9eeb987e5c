// What a request handler sees of one HTTP exchange: the request's decoded
// path and raw query, and the answer under construction.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct Request {
  std::string path;          // percent-decoded
  std::string_view rawQuery; // everything after the first "?", undecoded
};

// Bytes the body goes on with, shared with whatever holds them rather than
// copied into the answer: the owner keeps them alive until they are sent.
struct BodyPiece {
  std::shared_ptr<const void> owner;  // none for bytes of static storage
  std::string_view bytes;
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
    pieces.clear();
  }

  std::size_t bodySize() const {
    std::size_t size = body.size();
    for (const BodyPiece& piece : pieces) size += piece.bytes.size();
    return size;
  }

  // The whole body in one text.
  std::string wholeBody() const {
    std::string whole = body;
    for (const BodyPiece& piece : pieces) whole.append(piece.bytes);
    return whole;
  }

  std::vector<std::pair<std::string, std::string>> headers;
  // The body sent is this text followed by each piece in order.
  std::string body;
  std::vector<BodyPiece> pieces;
};

}  // namespace corvane
