// The page's requests for a player: the form read by the market's parameter
// rule, the market target, and user records without their password digest.
#include "player_request.h"

#include <boost/json/basic_parser_impl.hpp>

#include "text/json_writer.h"
#include "text/percent_encoding.h"
#include "text/query.h"

namespace corvane::board {
namespace {

namespace json = boost::json;
using boost::system::error_code;

constexpr PlayerRelay kRelays[] = {
    {"/api/wallet", "/view_wallet", {"username", "password"}},
    {"/api/register", "/register_user", {"username", "password"}},
    {"/api/buy", "/buy", {"abrv", "username", "password", "amt"}},
    {"/api/sell", "/sell", {"abrv", "username", "password", "amt"}},
};

std::size_t fieldCount(const PlayerRelay& relay) {
  std::size_t count = 0;
  while (count < relay.fields.size() && !relay.fields[count].empty()) ++count;
  return count;
}

// Writes a user record again without its PasswordHash member, token by
// token, without building a document: a user record of a million bytes
// costs its own size once more, not a tree of it. Anything but a user
// record as the market writes it (a string Name, an integer Money, Coins an
// object of integers, a PasswordHash) is refused, and then passed on as it is.
class UserRecordHandler {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  explicit UserRecordHandler(std::string& out) : json_(out) {}

  // True once a whole user record was written.
  bool complete() const { return seen_ == kAllMembers; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (depth_ == 1 && member_ != Member::kCoins) return refuse(ec);
    if (depth_ > 1) return refuse(ec);
    if (depth_ == 1) json_.beginObject();
    if (depth_ == 0) json_.beginObject();
    ++depth_;
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    --depth_;
    json_.endObject();
    if (depth_ == 1) seen_ |= kCoins;
    return true;
  }

  bool on_array_begin(error_code& ec) { return refuse(ec); }
  bool on_array_end(std::size_t, error_code& ec) { return refuse(ec); }

  bool on_key_part(json::string_view piece, std::size_t, error_code&) {
    text_.append(piece.data(), piece.size());
    return true;
  }

  bool on_key(json::string_view piece, std::size_t, error_code& ec) {
    text_.append(piece.data(), piece.size());
    if (depth_ == 1) {
      member_ = memberNamed(text_);
      if (member_ == Member::kOther) return refuse(ec);
      if (member_ != Member::kPasswordHash) json_.key(text_);
    } else {
      json_.key(text_);
    }
    text_.clear();
    return true;
  }

  bool on_string_part(json::string_view piece, std::size_t, error_code& ec) {
    if (depth_ != 1 || (member_ != Member::kName && member_ != Member::kPasswordHash)) return refuse(ec);
    text_.append(piece.data(), piece.size());
    return true;
  }

  bool on_string(json::string_view piece, std::size_t n, error_code& ec) {
    if (!on_string_part(piece, n, ec)) return false;
    if (member_ == Member::kName) {
      json_.string(text_);
      seen_ |= kName;
    } else {
      seen_ |= kPasswordHash;
    }
    text_.clear();
    return true;
  }

  bool on_number_part(json::string_view, error_code&) { return true; }

  bool on_int64(std::int64_t value, json::string_view, error_code& ec) {
    if (depth_ == 1 && member_ == Member::kMoney) {
      seen_ |= kMoney;
    } else if (depth_ != 2) {
      return refuse(ec);
    }
    json_.integer(value);
    return true;
  }

  bool on_uint64(std::uint64_t, json::string_view, error_code& ec) { return refuse(ec); }
  bool on_double(double, json::string_view, error_code& ec) { return refuse(ec); }
  bool on_bool(bool, error_code& ec) { return refuse(ec); }
  bool on_null(error_code& ec) { return refuse(ec); }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  enum class Member { kName, kPasswordHash, kMoney, kCoins, kOther };
  static constexpr unsigned kName = 1, kPasswordHash = 2, kMoney = 4, kCoins = 8;
  static constexpr unsigned kAllMembers = kName | kPasswordHash | kMoney | kCoins;

  static Member memberNamed(std::string_view name) {
    if (name == "Name") return Member::kName;
    if (name == "PasswordHash") return Member::kPasswordHash;
    if (name == "Money") return Member::kMoney;
    if (name == "Coins") return Member::kCoins;
    return Member::kOther;
  }

  static bool refuse(error_code& ec) {
    ec = json::error::syntax;
    return false;
  }

  JsonWriter json_;
  std::string text_;  // the key or string being read
  std::size_t depth_ = 0;
  Member member_ = Member::kOther;
  unsigned seen_ = 0;
};

}  // namespace

const PlayerRelay* findPlayerRelay(std::string_view boardPath) {
  for (const PlayerRelay& relay : kRelays) {
    if (relay.boardPath == boardPath) return &relay;
  }
  return nullptr;
}

std::string marketTarget(const PlayerRelay& relay, std::string_view formBody) {
  const std::size_t count = fieldCount(relay);
  std::array<std::string, 4> values;
  readQueryParams(formBody, relay.fields.data(), values.data(), count);
  std::string target(relay.marketPath);
  for (std::size_t i = 0; i < count; ++i) {
    target += i == 0 ? '?' : '&';
    target += relay.fields[i];
    target += '=';
    appendQueryComponent(target, values[i]);
  }
  return target;
}

std::string answerForPage(std::string_view marketBody) {
  std::string text;
  text.reserve(marketBody.size());
  json::basic_parser<UserRecordHandler> parser(json::parse_options(), text);
  error_code ec;
  parser.write_some(false, marketBody.data(), marketBody.size(), ec);
  if (ec || !parser.handler().complete()) return std::string(marketBody);
  text.push_back('\n');
  return text;
}

}  // namespace corvane::board
