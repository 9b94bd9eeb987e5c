// Reading one request from a connection's bytes: the HTTP parser with the
// service's limits and framing rules, keeping no header and no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// The head of a request (request line, header fields, and for a chunked body
// every chunk-size line with its extensions and the trailer fields) may take
// this many bytes in all; a field may be as long as that leaves room for.
inline constexpr std::size_t kHeaderLimit = 1 << 20;
// A body beyond this is not read: the request is answered, then the connection closes.
inline constexpr std::uint64_t kBodyLimit = 1 << 20;

enum class ReadStatus {
  kNeedMore,      // every byte given is used; give more
  kHeaderDone,    // the head is read and a body follows: Expect may be answered now
  kComplete,      // the request is read whole
  kBodyTooLarge,  // the head is read, the body is over its limit: answer, then close
  kBadRequest,    // malformed, ambiguous framing or a missing Host: 400, then close
  kTooLarge,      // the head is over its limit: 431, then close
};

class RequestParser;

class RequestReader {
 public:
  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts reading the next request.
  void reset();

  // Parses bytes, the connection's unread input. Sets used to the bytes taken
  // (the rest belong to what follows, or wait for more bytes). After any
  // status but kNeedMore and kHeaderDone, reset() before feeding again.
  ReadStatus feed(std::string_view bytes, std::size_t& used);

  // True while bytes given and not used belong to an unfinished head part.
  bool inHead() const;
  // True once the request's head (its line and fields) is read.
  bool headerDone() const;

  // The request, once its head is read.
  const std::string& target() const { return target_; }
  unsigned version() const { return version_; }
  bool isHead() const { return isHead_; }
  bool keepAlive() const { return keepAlive_; }
  bool expectsContinue() const { return expectsContinue_; }

  // Bytes of memory the reader holds for the request (its target).
  std::size_t heldBytes() const { return target_.capacity(); }

  // Frees a target buffer left large by an earlier request.
  void releaseLargeBuffers();

 private:
  friend class RequestParser;

  // Why the head, just read, must be refused; kComplete when it may be served.
  ReadStatus headProblem() const;

  struct ParserSlot;
  std::unique_ptr<ParserSlot> slot_;
  // The parser of this request, in slot_.
  RequestParser& parser();
  std::string target_;
  unsigned version_ = 11;
  bool isHead_ = false;
  bool keepAlive_ = false;
  bool expectsContinue_ = false;
  int hostFields_ = 0;
  bool transferEncoding_ = false;
  bool contentLength_ = false;
  bool chunked_ = false;
  bool refused_ = false;       // a rule of ours stopped the parser
  bool headerReported_ = false;
  std::size_t headBytes_ = 0;  // head bytes of this request used so far
  std::size_t bodyBytes_ = 0;  // body bytes of the current feed
  bool pendingHead_ = false;
};

}  // namespace corvane
