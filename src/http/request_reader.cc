// Reading one request: a parser that keeps only what its server asks for,
// the head limit over every head part, and the framing and Host rules.
#include "http/request_reader.h"

#include <optional>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
// The parser's optional content length is read only once set; GCC's
// sanitizer builds cannot see that and warn inside the library.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "text/ascii_case.h"

namespace corvane {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Beast's parser with callbacks that keep only the fields asked for: the
// fields container, whose own per-field limit throws, is never used.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(RequestReader& reader) : reader_(reader) {}

 private:
  void on_request_impl(http::verb method, beast::string_view, beast::string_view target, int version,
                       error_code&) override {
    reader_.target_.assign(target.data(), target.size());
    reader_.version_ = static_cast<unsigned>(version);
    reader_.method_ = method;
  }

  void on_response_impl(int, beast::string_view, int, error_code& ec) override { ec = http::error::bad_version; }

  void on_field_impl(http::field name, beast::string_view, beast::string_view value, error_code&) override {
    if (is_header_done()) return;  // a trailer field: counted, never used
    switch (name) {
      case http::field::host:
        ++reader_.hostFields_;
        // A list names more than one host: no server could tell which is meant.
        reader_.hostList_ = reader_.hostList_ || value.find(',') != beast::string_view::npos;
        break;
      case http::field::transfer_encoding: reader_.transferEncoding_ = true; break;
      case http::field::content_length: reader_.contentLength_ = true; break;
      case http::field::expect: reader_.expectsContinue_ = equalsIgnoringAsciiCase(value, "100-continue"); break;
      default: break;
    }
    if (!reader_.options_.keepFields) return;
    switch (name) {
      case http::field::host: return reader_.keepField(reader_.host_, reader_.hasHost_, value);
      case http::field::origin: return reader_.keepField(reader_.origin_, reader_.hasOrigin_, value);
      case http::field::sec_fetch_site: return reader_.keepField(reader_.fetchSite_, reader_.hasFetchSite_, value);
      case http::field::content_type: return reader_.keepField(reader_.contentType_, reader_.hasContentType_, value);
      default: return;
    }
  }

  void on_header_impl(error_code& ec) override {
    reader_.chunked_ = chunked();
    if (reader_.headProblem() == ReadStatus::kComplete) return;
    reader_.refused_ = true;
    ec = http::error::bad_value;
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  std::size_t on_body_impl(beast::string_view body, error_code&) override { return take(body); }

  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override { return take(body); }

  // The parser keeps within the body limit, so a kept body stays within it too.
  std::size_t take(beast::string_view body) {
    reader_.bodyBytes_ += body.size();
    if (reader_.options_.keepBody) reader_.body_.append(body.data(), body.size());
    return body.size();
  }

  void on_finish_impl(error_code&) override {}

  RequestReader& reader_;
};

// A parser reads one message only: each request's is made anew in the same
// place, so that it costs no allocation.
struct RequestReader::ParserSlot {
  std::optional<RequestParser> parser;
};

RequestParser& RequestReader::parser() { return *slot_->parser; }

RequestReader::RequestReader(ReaderOptions options) : slot_(std::make_unique<ParserSlot>()), options_(options) {
  reset();
}

RequestReader::~RequestReader() = default;

void RequestReader::reset() {
  slot_->parser.emplace(*this);
  parser().body_limit(options_.bodyLimit);
  parser().eager(false);
  target_.clear();
  method_ = http::verb::unknown;
  version_ = 11;
  keepAlive_ = false;
  expectsContinue_ = false;
  hostFields_ = 0;
  hostList_ = false;
  transferEncoding_ = false;
  contentLength_ = false;
  chunked_ = false;
  refused_ = false;
  headerReported_ = false;
  headBytes_ = 0;
  bodyBytes_ = 0;
  pendingHead_ = false;
  host_.clear();
  origin_.clear();
  fetchSite_.clear();
  contentType_.clear();
  body_.clear();
  hasHost_ = false;
  hasOrigin_ = false;
  hasFetchSite_ = false;
  hasContentType_ = false;
}

void RequestReader::keepField(std::string& kept, bool& present, std::string_view value) {
  if (present) kept += ", ";
  kept.append(value);
  present = true;
}

ReadStatus RequestReader::tooLarge(std::string_view bytes) const {
  if (slot_->parser->is_header_done() || !target_.empty()) return ReadStatus::kTooLarge;
  const std::string_view head = bytes.substr(0, options_.headLimit);
  return head.find('\n') == std::string_view::npos ? ReadStatus::kTargetTooLong : ReadStatus::kTooLarge;
}

ReadStatus RequestReader::headProblem() const {
  // A body framed other than by a final chunked coding, or framed twice,
  // could be read differently by another server: refused, never read.
  if (transferEncoding_ && (!chunked_ || contentLength_)) return ReadStatus::kBadRequest;
  // Host is required in HTTP/1.1, and never names more than one host.
  if (hostFields_ > 1 || hostList_ || (version_ >= 11 && hostFields_ == 0)) return ReadStatus::kBadRequest;
  return ReadStatus::kComplete;
}

ReadStatus RequestReader::feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  pendingHead_ = false;
  const bool headerWasDone = parser().is_header_done();
  const std::size_t headLimit = options_.headLimit;
  if (headBytes_ >= headLimit) return ReadStatus::kTooLarge;
  parser().header_limit(static_cast<std::uint32_t>(headLimit - headBytes_));
  bodyBytes_ = 0;
  error_code ec;
  used = parser().put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  headBytes_ += used - bodyBytes_;
  if (ec == http::error::need_more) ec = {};
  if (ec == http::error::body_limit) {
    // Over the body limit while or after the head was read: the head's rules come first.
    if (!parser().is_header_done()) {
      chunked_ = parser().chunked();
      if (headProblem() != ReadStatus::kComplete) return ReadStatus::kBadRequest;
    }
    keepAlive_ = false;
    return ReadStatus::kBodyTooLarge;
  }
  if (ec == http::error::header_limit) return tooLarge(bytes);
  if (ec || refused_) return ReadStatus::kBadRequest;
  if (parser().is_header_done()) keepAlive_ = parser().keep_alive() && !(version_ < 11 && transferEncoding_);
  if (headBytes_ > headLimit) return ReadStatus::kTooLarge;
  if (parser().is_done()) return ReadStatus::kComplete;
  if (parser().is_header_done() && !headerWasDone && !headerReported_) {
    headerReported_ = true;
    parser().eager(true);
    return ReadStatus::kHeaderDone;
  }
  // Unused bytes now wait for the end of a head part: the request line and
  // fields, a chunk-size line, or the trailer.
  const std::size_t waiting = bytes.size() - used;
  pendingHead_ = waiting > 0 || !parser().is_header_done();
  if (headBytes_ + waiting >= headLimit) return tooLarge(bytes.substr(used));
  return ReadStatus::kNeedMore;
}

bool RequestReader::inHead() const { return pendingHead_; }

bool RequestReader::headerDone() const { return slot_->parser->is_header_done(); }

void RequestReader::releaseLargeBuffers() {
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  if (target_.capacity() > kKeptCapacity) std::string().swap(target_);
}

}  // namespace corvane
