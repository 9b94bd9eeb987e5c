// Checks of the answers the nine handlers give.
#include "answer_check.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "market/failure_messages.h"
#include "fuzz_check.h"
#include "json_check.h"
#include "text/query.h"

namespace corvane_fuzz {
namespace {

using Kind = JsonValue::Kind;
using Shape = std::initializer_list<std::pair<std::string_view, Kind>>;

// Members are listed in the order the answer must print them, because hasShape compares position
// by position; reordering a row here changes what is accepted.
constexpr Shape kCoinShape = {{"Abrv", Kind::kString},      {"Value", Kind::kNumber},
                              {"Amount", Kind::kNumber},    {"Signature", Kind::kString},
                              {"Timestamp", Kind::kNumber}, {"Metadata", Kind::kString}};
// A listing entry has no Signature or Metadata, and since hasShape also compares the member count,
// an entry that carried either one would abort.
constexpr Shape kCoinInfoShape = {{"Abrv", Kind::kString},
                                  {"Value", Kind::kNumber},
                                  {"Amount", Kind::kNumber},
                                  {"Timestamp", Kind::kNumber}};
// Coins is only known to be an object here; checkUserRecord looks at its keys and values.
constexpr Shape kUserShape = {{"Name", Kind::kString},
                              {"PasswordHash", Kind::kString},
                              {"Money", Kind::kNumber},
                              {"Coins", Kind::kObject}};
constexpr std::size_t kStoredMetadataBytes = 100;
// Six groups of three bytes give 24 characters and the last two bytes give three more plus one
// "=", so 28 in all.
constexpr std::size_t kDigestBase64Length = 28;  // 20 bytes of SHA-1

// True when the object has exactly these members, in this order, of these kinds.
bool hasShape(const JsonValue& value, Shape shape) {
  // Equal sizes keep the index below in range, and a missing or extra member fails here.
  if (value.kind != Kind::kObject || value.keys.size() != shape.size()) return false;
  std::size_t i = 0;
  for (const auto& [name, kind] : shape) {
    if (value.keys[i] != name || value.values[i].kind != kind) return false;
    ++i;
  }
  return true;
}

bool isLowercaseHex16(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Maps come in ascending byte order of key. A key shown with U+FFFD may have
// lost its bytes to the replacement, so only keys shown as they are compare.
void checkAscendingKeys(const JsonValue& map) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string* previous = nullptr;
  for (const std::string& key : map.keys) {
    // A skipped key leaves previous alone, so its neighbours are still compared with each other:
    // for "A", a replaced key, "C", the test is "A" < "C". The strict comparison also rejects
    // duplicates.
    if (key.find(kReplacement) != std::string::npos) continue;
    if (previous != nullptr) FUZZ_CHECK(*previous < key);
    previous = &key;
  }
}

bool isFailure(const JsonValue& value) {
  // The count comes first so that index 0 exists; an object with no members is no failure.
  return value.keys.size() == 1 && value.keys[0] == "failure" && value.values[0].kind == Kind::kString &&
         !value.values[0].text.empty();
}

// What a text parameter comes back as in an answer.
std::string shownParam(std::string_view rawQuery, std::string_view key, std::size_t limit = std::string::npos) {
  // The cut counts raw bytes and comes before the replacement. With 99 ASCII bytes and then a
  // two-byte character, a limit of 100 keeps only the lead byte, which is then expected as U+FFFD.
  return replaceInvalidUtf8(std::string_view(corvane::queryParam(rawQuery, key)).substr(0, limit));
}

JsonValue parseAnswerBody(const corvane::Response& response) {
  // The count guards the two indexed reads below, which also fix the order of the headers.
  FUZZ_CHECK(response.headers.size() == 2);
  FUZZ_CHECK(response.headers[0].first == "Content-Type" && response.headers[0].second == "application/json");
  FUZZ_CHECK(response.headers[1].first == "Cache-Control" && response.headers[1].second == "no-store");
  const std::string whole = response.wholeBody();
  const std::string_view body = whole;
  FUZZ_CHECK_ABOUT(!body.empty() && body.back() == '\n', body);
  // Only one newline is dropped; the parser takes no whitespace, so a second one fails.
  std::optional<JsonValue> document = parseServiceJson(body.substr(0, body.size() - 1));
  FUZZ_CHECK_ABOUT(document.has_value() && document->kind == Kind::kObject, body);
  return std::move(*document);
}

void checkCoinRecord(std::string_view path, std::string_view rawQuery, const JsonValue& record) {
  // The shape must hold before any member is read, since member gives nullptr for a name it lacks.
  FUZZ_CHECK(hasShape(record, kCoinShape));
  const std::string& signature = record.member("Signature")->text;
  if (path == "/buy" || path == "/sell") {
    FUZZ_CHECK(signature.empty());  // a trade never hands out the creator's token
    return;
  }
  FUZZ_CHECK(isLowercaseHex16(signature));
  if (path == "/view_coin" || path == "/remove") FUZZ_CHECK(signature == corvane::queryParam(rawQuery, "signature"));
  // An update answers with the metadata uncut, while a creation shows the stored 100 bytes: 150
  // ASCII bytes come back as 150 here and as 100 below.
  if (path == "/update") FUZZ_CHECK(record.member("Metadata")->text == shownParam(rawQuery, "metadata"));
  if (path == "/create") {
    FUZZ_CHECK(record.member("Abrv")->text == shownParam(rawQuery, "abrv"));
    FUZZ_CHECK(record.member("Metadata")->text == shownParam(rawQuery, "metadata", kStoredMetadataBytes));
  }
}

void checkUserRecord(std::string_view path, std::string_view rawQuery, const JsonValue& record) {
  FUZZ_CHECK(hasShape(record, kUserShape));
  FUZZ_CHECK(record.member("Name")->text == shownParam(rawQuery, "username"));
  const std::string& digest = record.member("PasswordHash")->text;
  FUZZ_CHECK(digest.size() == kDigestBase64Length && digest.back() == '=');
  const JsonValue& coins = *record.member("Coins");
  checkAscendingKeys(coins);
  for (const JsonValue& shares : coins.values) FUZZ_CHECK(shares.kind == Kind::kNumber);
  // Money is compared as text, which suffices because the parser accepts integers in shortest form
  // only.
  if (path == "/register_user") FUZZ_CHECK(record.member("Money")->text == "1000" && coins.keys.empty());
}

void checkListing(const JsonValue& listing) {
  checkAscendingKeys(listing);
  for (const JsonValue& info : listing.values) FUZZ_CHECK(hasShape(info, kCoinInfoShape));
}

bool readsAbbreviation(std::string_view path) {
  return path == "/create" || path == "/update" || path == "/remove" || path == "/view_coin" || path == "/buy" ||
         path == "/sell";
}

// The tests whose outcome the query alone decides.
void checkFailureRules(std::string_view path, std::string_view rawQuery, const JsonValue& answer) {
  if (!readsAbbreviation(path)) return;
  const std::string abrv = corvane::queryParam(rawQuery, "abrv");
  // The length is in bytes and outranks other failures: with 2 or 7 bytes the answer must be this
  // very message. A length of 3 to 6 may still fail for another reason.
  if (abrv.size() < 3 || abrv.size() > 6) {
    FUZZ_CHECK(isFailure(answer) && answer.values[0].text == corvane::kAbbreviationRule);
  }
  if (path == "/create" && abrv == "FLG") FUZZ_CHECK(isFailure(answer));  // reserved for the operator
}

}  // namespace

AnswerKind checkHandlerAnswer(std::string_view path, std::string_view rawQuery, const corvane::Response& response) {
  const JsonValue answer = parseAnswerBody(response);
  // Runs before the answer is sorted into failure or record, so a record given for a bad
  // abbreviation is caught too.
  checkFailureRules(path, rawQuery, answer);
  // A listing is never taken for a failure: a failure object on this path aborts in checkListing,
  // as its string value lacks the coin shape.
  if (path == "/list_coins") {
    checkListing(answer);
    return AnswerKind::kRecord;
  }
  if (isFailure(answer)) return AnswerKind::kFailure;
  if (path == "/register_user" || path == "/view_wallet") {
    checkUserRecord(path, rawQuery, answer);
  } else {
    checkCoinRecord(path, rawQuery, answer);
  }
  return AnswerKind::kRecord;
}

}  // namespace corvane_fuzz
