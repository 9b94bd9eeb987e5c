// The request target: query split, path decoding, canonical form and re-encoding.
#include "http/request_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(SplitRequestTarget, SplitsAtTheFirstQuestionMark) {
  struct Case {
    std::string target;
    std::string path;
    std::string query;
  };
  // Both parts stay encoded; only a literal "?" splits. In the absolute form the scheme is matched
  // without regard to case, and scheme and authority are dropped. An empty path becomes "/" only
  // in that form: "?a=1" keeps its empty path.
  const Case cases[] = {
      {"/list_coins", "/list_coins", ""},
      {"/buy?abrv=ABC&amt=1", "/buy", "abrv=ABC&amt=1"},
      {"/x?a=1?b=2", "/x", "a=1?b=2"},
      {"/x?", "/x", ""},
      {"?a=1", "", "a=1"},
      {"/a%3Fb?c", "/a%3Fb", "c"},  // an encoded "?" does not split
      {"http://h:1/p?q", "/p", "q"},
      {"HTTP://h/p", "/p", ""},
      {"https://host.example/view_coin?abrv=ABC", "/view_coin", "abrv=ABC"},
      {"http://h:1", "/", ""},
      {"http://h?q=1", "/", "q=1"},  // an authority alone still asks for "/"
  };
  for (const Case& c : cases) {
    const RequestTarget split = splitRequestTarget(c.target);
    EXPECT_EQ(split.rawPath, c.path) << "target: " << c.target;
    EXPECT_EQ(split.rawQuery, c.query) << "target: " << c.target;
  }
}

TEST(DecodePath, DecodesEscapesButKeepsPlus) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  // A plus means a space only in a query, so here it stays. Decoding runs once: "%2541" gives
  // "%41" and not "A".
  const Case cases[] = {
      {"/list%5Fcoins", "/list_coins"},
      {"/list%5fcoins", "/list_coins"},
      {"/a+b", "/a+b"},
      {"/a%20b", "/a b"},
      {"/a%2Fb", "/a/b"},
      {"/%00", "/\0"s},
      {"/%C3%A9", "/\xC3\xA9"},
      {"/%2541", "/%41"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodePath(c.raw), std::optional<std::string>(c.decoded)) << "raw: " << c.raw;
  }
}

TEST(DecodePath, RejectsBadEscapes) {
  // One bad escape rejects the whole path. In "/%%41" the first "%" is followed by "%4", which is
  // no hex pair, and the valid "%41" after it does not help.
  for (const std::string raw : {"/%", "/%4", "/%zz", "/%4g", "/a%", "/%%41"}) {
    EXPECT_EQ(decodePath(raw), std::nullopt) << "raw: " << raw;
  }
}

TEST(CanonicalPath, FoldsSlashesAndResolvesDotSegments) {
  struct Case {
    std::string path;
    std::string canonical;
  };
  // A trailing slash is kept, so "/x/" and "/x" are two paths, and "/x/." ends without one while
  // "/x/./" keeps it. A ".." at the root has nothing to remove and is dropped. In "/a/b/../../c"
  // the two ".." take away b and then a, leaving "/c".
  const Case cases[] = {
      {"/", "/"},
      {"/list_coins", "/list_coins"},
      {"//list_coins", "/list_coins"},
      {"///list_coins", "/list_coins"},
      {"/a/../b", "/b"},
      {"/./x", "/x"},
      {"/x/", "/x/"},
      {"/x//", "/x/"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/../x", "/x"},
      {"/x/.", "/x"},
      {"/x/..", "/"},
      {"/x/./", "/x/"},
      {"/a//b/", "/a/b/"},
      {"/a/b/../../c", "/c"},
      {"/.x/..y/...", "/.x/..y/..."},  // only exact "." and ".." are dot segments
      {"/a b", "/a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicalPath(c.path), c.canonical) << "path: " << c.path;
    // The check must agree with the function: true exactly where folding changes nothing.
    EXPECT_EQ(isCanonicalPath(c.path), c.path == c.canonical) << "path: " << c.path;
  }
}

TEST(CanonicalPath, CanonicalFormIsItsOwnCanonicalForm) {
  for (const std::string path : {"/", "/x/", "/a/b", "/list_coins"}) {
    EXPECT_EQ(canonicalPath(canonicalPath(path)), canonicalPath(path)) << "path: " << path;
  }
}

TEST(EncodePath, EscapesBytesThatCannotStandInAPath) {
  struct Case {
    std::string path;
    std::string encoded;
  };
  // Escapes use uppercase hex digits, and a slash is left alone because it separates segments.
  const Case cases[] = {
      {"/list_coins", "/list_coins"},
      {"/a b", "/a%20b"},
      {"/\0"s, "/%00"},
      {"/a/b/", "/a/b/"},
      {"/?#%", "/%3F%23%25"},
      {"/\xC3\xA9", "/%C3%A9"},
      {"/-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
      {"/\x7F\"<>", "/%7F%22%3C%3E"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodePath(c.path), c.encoded) << "path: " << c.path;
}

// The Location of a redirect must lead back to the same decoded path.
TEST(EncodePath, DecodesBackToThePath) {
  // "/%41" is a path with a real percent sign. It has to become "/%2541", since left as it is it
  // would decode to "/A".
  for (const std::string& path : {"/a b"s, "/\0x"s, "/%41"s, "/\xFF/\x01?"s}) {
    EXPECT_EQ(decodePath(encodePath(path)), path) << "path: " << path;
  }
}

}  // namespace
}  // namespace corvane
