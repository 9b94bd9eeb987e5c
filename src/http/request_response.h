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

// An answer's header fields in the order first set. Clearing keeps the
// fields' buffers, so a connection's next answer sets its usual fields
// without allocating.
class HeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  // Sets a field, replacing any earlier value of the same name.
  void set(std::string_view name, std::string_view value) { slot(name).assign(value); }

  // The same, taking value's buffer rather than copying it (a long Location).
  void take(std::string_view name, std::string&& value) { slot(name) = std::move(value); }

  // Removes every field; a value left large (a long Location) is freed.
  void clear() {
    for (Field& field : *this) {
      if (field.second.capacity() > kKeptValueCapacity) std::string().swap(field.second);
    }
    used_ = 0;
  }

  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  const Field& operator[](std::size_t i) const { return fields_[i]; }
  Field* begin() { return fields_.data(); }
  Field* end() { return fields_.data() + used_; }
  const Field* begin() const { return fields_.data(); }
  const Field* end() const { return fields_.data() + used_; }

 private:
  static constexpr std::size_t kKeptValueCapacity = 256;

  // The value of the field called name, added when there is none.
  std::string& slot(std::string_view name) {
    for (Field& field : *this) {
      if (field.first == name) return field.second;
    }
    if (used_ == fields_.size()) fields_.emplace_back();
    fields_[used_].first.assign(name);
    return fields_[used_++].second;
  }

  std::vector<Field> fields_;  // the first used_ are set
  std::size_t used_ = 0;
};

// Bytes the body goes on with, shared with whatever holds them rather than
// copied into the answer: the owner keeps them alive until they are sent.
struct BodyPiece {
  std::shared_ptr<const void> owner;  // none for bytes of static storage
  std::string_view bytes;
};

struct Response {
  // Sets a header, replacing any earlier value of the same name.
  void setHeader(std::string_view name, std::string_view value) { headers.set(name, value); }
  void takeHeader(std::string_view name, std::string&& value) { headers.take(name, std::move(value)); }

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

  HeaderFields headers;
  // The body sent is this text followed by each piece in order.
  std::string body;
  std::vector<BodyPiece> pieces;
};

}  // namespace corvane
