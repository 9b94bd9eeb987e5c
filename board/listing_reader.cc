// The market's "/list_coins" answer read a piece at a time without building
// a document: one JSON object whose members are objects with a string Abrv
// and integer Value, Amount and Timestamp; a member of another shape is left
// out.
#include "listing_reader.h"

#include <algorithm>
#include <string>

#include <boost/json/basic_parser_impl.hpp>

namespace corvane::board {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// Bytes parsed between two looks at the clock: some 300 coins, well under a millisecond.
constexpr std::size_t kPieceBytes = 16 * 1024;

// The members of a coin that the board reads.
enum class Field { kAbrv, kValue, kAmount, kTimestamp, kOther };

Field fieldNamed(std::string_view name) {
  if (name == "Abrv") return Field::kAbrv;
  if (name == "Value") return Field::kValue;
  if (name == "Amount") return Field::kAmount;
  if (name == "Timestamp") return Field::kTimestamp;
  return Field::kOther;
}

// Appends a piece of a key or string; n counts the bytes so far, this piece's included.
void takePiece(std::string& into, std::string_view piece, std::size_t n) {
  if (n == piece.size()) into.clear();
  into.append(piece);
}

// The parser's events at each depth: 0 the listing itself (an object, or the
// whole body is refused), 1 its members (an object is a coin), 2 a coin's
// members; deeper values are only counted. With no sink, only depth 0 matters.
class ListingHandler {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  explicit ListingHandler(ListingReader::CoinSink sink) : sink_(std::move(sink)) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) {
    if (depth_ == 1) startCoin();
    if (depth_ == 2) setField(false);
    ++depth_;
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    --depth_;
    if (depth_ == 1 && sink_ && coinComplete()) sink_(key_, coin_);
    return true;
  }

  bool on_array_begin(error_code& ec) {
    if (!valueAllowed(ec)) return false;
    if (depth_ == 2) setField(false);
    ++depth_;
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view piece, std::size_t n, error_code&) {
    if (depth_ == 1 && sink_) takePiece(key_, piece, n);
    if (depth_ == 2 && sink_) takePiece(fieldName_, piece, n);
    return true;
  }

  bool on_key(json::string_view piece, std::size_t n, error_code& ec) {
    on_key_part(piece, n, ec);
    if (depth_ == 2) field_ = fieldNamed(fieldName_);
    return true;
  }

  bool on_string_part(json::string_view piece, std::size_t n, error_code& ec) {
    if (!valueAllowed(ec)) return false;
    if (depth_ == 2 && field_ == Field::kAbrv && sink_) takePiece(coin_.Abrv, piece, n);
    return true;
  }

  bool on_string(json::string_view piece, std::size_t n, error_code& ec) {
    if (!on_string_part(piece, n, ec)) return false;
    if (depth_ == 2) setField(field_ == Field::kAbrv);
    return true;
  }

  bool on_number_part(json::string_view, error_code& ec) { return valueAllowed(ec); }

  bool on_int64(std::int64_t value, json::string_view, error_code& ec) {
    if (!valueAllowed(ec)) return false;
    if (depth_ != 2) return true;
    if (field_ == Field::kValue) coin_.Value = value;
    if (field_ == Field::kAmount) coin_.Amount = value;
    if (field_ == Field::kTimestamp) coin_.Timestamp = value;
    setField(field_ != Field::kAbrv);
    return true;
  }

  bool on_uint64(std::uint64_t, json::string_view, error_code& ec) { return otherValue(ec); }
  bool on_double(double, json::string_view, error_code& ec) { return otherValue(ec); }
  bool on_bool(bool, error_code& ec) { return otherValue(ec); }
  bool on_null(error_code& ec) { return otherValue(ec); }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  // Only an object may stand at depth 0.
  bool valueAllowed(error_code& ec) const {
    if (depth_ > 0) return true;
    ec = json::error::syntax;
    return false;
  }

  bool otherValue(error_code& ec) {
    if (!valueAllowed(ec)) return false;
    if (depth_ == 2) setField(false);
    return true;
  }

  void startCoin() {
    for (bool& has : has_) has = false;
  }

  // The coin's current member holds a value of its field's type, or not.
  void setField(bool rightType) {
    if (field_ != Field::kOther) has_[static_cast<int>(field_)] = rightType;
  }

  bool coinComplete() const {
    return std::all_of(std::begin(has_), std::end(has_), [](bool has) { return has; });
  }

  ListingReader::CoinSink sink_;
  int depth_ = 0;
  std::string key_;        // the member being read
  std::string fieldName_;  // the coin's member being read
  Field field_ = Field::kOther;
  ListedCoin coin_;
  bool has_[4] = {};  // by Field: the coin's member of that name, of its type, was read
};

}  // namespace

class ListingReader::Parser : public json::basic_parser<ListingHandler> {
 public:
  explicit Parser(CoinSink sink) : basic_parser(json::parse_options(), std::move(sink)) {}
};

ListingReader::ListingReader(std::string_view body, CoinSink sink)
    : body_(body), parser_(std::make_unique<Parser>(std::move(sink))) {}

ListingReader::~ListingReader() = default;

// A document that ends before the body does has bytes after it: no listing.
ListingReader::Outcome ListingReader::read(Clock::time_point until) {
  while (outcome_ == Outcome::kReading) {
    const std::size_t piece = std::min(kPieceBytes, body_.size() - offset_);
    const bool more = offset_ + piece < body_.size();
    error_code ec;
    const std::size_t parsed = parser_->write_some(more, body_.data() + offset_, piece, ec);
    offset_ += parsed;
    if (ec || parsed < piece) {
      outcome_ = Outcome::kNoListing;
    } else if (!more) {
      outcome_ = parser_->done() ? Outcome::kListing : Outcome::kNoListing;
    } else if (Clock::now() >= until) {
      break;
    }
  }
  return outcome_;
}

}  // namespace corvane::board
