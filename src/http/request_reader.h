// Reading one request from a connection's bytes: the HTTP parser with the
// limits and framing rules of every server here, keeping only the parts of
// a request that its server asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>  // Boost's string_view, under the verb's header, writes to streams
#include <string>
#include <string_view>

#include <boost/beast/http/verb.hpp>

namespace corvane {

// The head of a request (request line, header fields, and for a chunked body
// every chunk-size line with its extensions and the trailer fields) may take
// this many bytes in all; a field may be as long as that leaves room for.
inline constexpr std::size_t kHeaderLimit = 1 << 20;
// A body beyond this is not read: the request is answered, then the connection closes.
inline constexpr std::uint64_t kBodyLimit = 1 << 20;

// What a server reads of its requests. The service keeps nothing but the
// target; a server that looks at a request's origin or body keeps more.
struct ReaderOptions {
  std::size_t headLimit = kHeaderLimit;
  std::uint64_t bodyLimit = kBodyLimit;
  // Keep the values of Host, Origin, Sec-Fetch-Site and Content-Type.
  bool keepFields = false;
  // Keep the body (at most bodyLimit bytes).
  bool keepBody = false;
};

enum class ReadStatus {
  kNeedMore,      // every byte given is used; give more
  kHeaderDone,    // the head is read and a body follows: Expect may be answered now
  kComplete,      // the request is read whole
  kBodyTooLarge,  // the head is read, the body is over its limit: answer, then close
  kBadRequest,    // malformed, ambiguous framing, or Host missing (HTTP/1.1), repeated or a list: 400, then close
  kTooLarge,      // the head is over its limit: 431, then close
  kTargetTooLong, // the request line alone is over the head limit: 414, then close
};

class RequestParser;

class RequestReader {
 public:
  explicit RequestReader(ReaderOptions options = {});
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
  boost::beast::http::verb method() const { return method_; }
  unsigned version() const { return version_; }
  bool isHead() const { return method_ == boost::beast::http::verb::head; }
  // Whether the connection may carry another request after this one: never
  // after HTTP/1.0 with Transfer-Encoding, whose framing another server
  // could read otherwise.
  bool keepAlive() const { return keepAlive_; }
  bool expectsContinue() const { return expectsContinue_; }

  // With keepFields: each field's value, empty when the request had none;
  // a field sent more than once has its values joined by ", ".
  const std::string& host() const { return host_; }
  const std::string& origin() const { return origin_; }
  bool hasOrigin() const { return hasOrigin_; }
  const std::string& fetchSite() const { return fetchSite_; }
  bool hasFetchSite() const { return hasFetchSite_; }
  const std::string& contentType() const { return contentType_; }
  // With keepBody: the body read so far, whole once the request is complete.
  const std::string& body() const { return body_; }

  // Bytes of memory the reader holds for the request (its target, kept fields and body).
  std::size_t heldBytes() const {
    return target_.capacity() + host_.capacity() + origin_.capacity() + fetchSite_.capacity() +
           contentType_.capacity() + body_.capacity();
  }

  // Frees a target buffer left large by an earlier request.
  void releaseLargeBuffers();

 private:
  friend class RequestParser;

  // Why the head, just read, must be refused; kComplete when it may be served.
  ReadStatus headProblem() const;
  // kTargetTooLong when the unfinished head in bytes is still in its request
  // line, else kTooLarge: the answer to a head over its limit.
  ReadStatus tooLarge(std::string_view bytes) const;
  void keepField(std::string& kept, bool& present, std::string_view value);

  struct ParserSlot;
  std::unique_ptr<ParserSlot> slot_;
  // The parser of this request, in slot_.
  RequestParser& parser();
  ReaderOptions options_;
  std::string target_;
  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool expectsContinue_ = false;
  int hostFields_ = 0;
  bool hostList_ = false;  // a Host value holds a list
  bool transferEncoding_ = false;
  bool contentLength_ = false;
  bool chunked_ = false;
  bool refused_ = false;       // a rule of ours stopped the parser
  bool headerReported_ = false;
  std::size_t headBytes_ = 0;  // head bytes of this request used so far
  std::size_t bodyBytes_ = 0;  // body bytes of the current feed
  bool pendingHead_ = false;
  std::string host_;
  std::string origin_;
  std::string fetchSite_;
  std::string contentType_;
  std::string body_;
  bool hasHost_ = false;
  bool hasOrigin_ = false;
  bool hasFetchSite_ = false;
  bool hasContentType_ = false;
};

}  // namespace corvane
