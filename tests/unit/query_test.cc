// Query decoding and the parameter rule: which value a handler sees for a
// key; and the encoding of a component, which decoding undoes.
#include "text/query.h"
#include "text/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(DecodeQueryComponent, DecodesPlusAndEscapes) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"A+B", "A B"},
      {"+", " "},
      {"%2B", "+"},
      {"%2b", "+"},
      {"%41%62", "Ab"},
      {"%e2%80%A8", "\xE2\x80\xA8"},
      {"%00", "\0"s},
      {"a%00b", "a\0b"s},
      {"%25", "%"},
      {"%2541", "%41"},  // decoded once only
      {"\xFF\xC3", "\xFF\xC3"},
      {"=", "="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeQueryComponent(c.text), std::optional<std::string>(c.decoded)) << "text: " << c.text;
  }
}

TEST(DecodeQueryComponent, RejectsEscapesWithoutTwoHexDigits) {
  for (const std::string text : {"%", "%4", "%zz", "%4g", "%g4", "abc%", "abc%4", "%%41", "%-1", "% 41"}) {
    EXPECT_EQ(decodeQueryComponent(text), std::nullopt) << "text: " << text;
  }
}

// One query and the parameter a handler reads from it.
struct ParamCase {
  std::string query;
  std::string key;
  std::optional<std::string> first;  // what firstQueryValue gives
};

// Also read in one pass beside two other keys, before and after it: reading
// all parameters at once gives the same values as reading each alone.
void expectParam(const ParamCase& c) {
  EXPECT_EQ(firstQueryValue(c.query, c.key), c.first) << "query: " << c.query << " key: " << c.key;
  EXPECT_EQ(queryParam(c.query, c.key), c.first.value_or("")) << "query: " << c.query << " key: " << c.key;
  const auto [before, read, after] = queryParams<3>(c.query, {"abrv2", c.key, "metadata"});
  EXPECT_EQ(read, c.first.value_or("")) << "one pass, query: " << c.query << " key: " << c.key;
  EXPECT_EQ(before, queryParam(c.query, "abrv2")) << "one pass, query: " << c.query;
  EXPECT_EQ(after, queryParam(c.query, "metadata")) << "one pass, query: " << c.query;
}

TEST(QueryParam, FirstValueOfTheKeyWins) {
  const ParamCase cases[] = {
      {"abrv=ABC", "abrv", "ABC"},
      {"abrv=ABC&abrv=XYZ", "abrv", "ABC"},
      {"x=1&abrv=ABC&y=2", "abrv", "ABC"},
      {"abrv=A=B", "abrv", "A=B"},  // split at the first "=" only
      {"abrv=A+B", "abrv", "A B"},
      {"abrv=%2B5", "abrv", "+5"},
      {"abrv=%41%42%43", "abrv", "ABC"},
      {"abrv=%c3%a9%C3%A9", "abrv", "\xC3\xA9\xC3\xA9"},
      {"abrv=\xFF\xFE\x80", "abrv", "\xFF\xFE\x80"},
      {"abrv=A%00B", "abrv", "A\0B"s},
  };
  for (const ParamCase& c : cases) expectParam(c);
}

TEST(QueryParam, EmptyFirstValueMeansNotProvided) {
  const ParamCase cases[] = {
      {"abrv=&abrv=ABC", "abrv", ""},
      {"abrv&abrv=ABC", "abrv", ""},  // a pair without "=" is a key with an empty value
      {"abrv", "abrv", ""},
      {"abrv=", "abrv", ""},
  };
  for (const ParamCase& c : cases) expectParam(c);
}

TEST(QueryParam, AbsentKeyIsNotProvided) {
  const ParamCase cases[] = {
      {"", "abrv", std::nullopt},
      {"x=1&y=2", "abrv", std::nullopt},
      {"ABRV=ABC", "abrv", std::nullopt},   // keys are exact bytes
      {"abrv =ABC", "abrv", std::nullopt},
      {"abrvx=ABC", "abrv", std::nullopt},
      {"=ABC", "abrv", std::nullopt},
  };
  for (const ParamCase& c : cases) expectParam(c);
}

TEST(QueryParam, BadPairsDropOnlyThemselves) {
  const ParamCase cases[] = {
      {"abrv=%", "abrv", std::nullopt},
      {"abrv=%4", "abrv", std::nullopt},
      {"abrv=%zz", "abrv", std::nullopt},
      {"abrv=%4g", "abrv", std::nullopt},
      {"abrv=A;B", "abrv", std::nullopt},
      {"abrv;x=ABC", "abrv", std::nullopt},
      {"abrv=ABC;", "abrv", std::nullopt},
      // A dropped pair leaves no trace: a later value of the key counts.
      {"abrv=%zz&abrv=XYZ", "abrv", "XYZ"},
      {"abrv=A;B&abrv=XYZ", "abrv", "XYZ"},
      {"abr%zz=1&abrv=XYZ", "abrv", "XYZ"},
      // Other pairs of the same query still count.
      {"abrv=%zz&amt=5", "amt", "5"},
      {"amt=5&abrv=A;B", "amt", "5"},
      {"a;b&amt=5", "amt", "5"},
  };
  for (const ParamCase& c : cases) expectParam(c);
}

TEST(QueryParam, EmptyPairsAreSkipped) {
  const ParamCase cases[] = {
      {"&abrv=ABC", "abrv", "ABC"},
      {"abrv=ABC&", "abrv", "ABC"},
      {"&&abrv=ABC&&", "abrv", "ABC"},
      {"&&&", "abrv", std::nullopt},
      {"&", "", std::nullopt},  // an empty pair is not an empty key
  };
  for (const ParamCase& c : cases) expectParam(c);
}

TEST(QueryParam, KeysAreDecodedToo) {
  const ParamCase cases[] = {
      {"a%62rv=X", "abrv", "X"},
      {"%61%62%72%76=X", "abrv", "X"},
      {"user+name=ops", "user name", "ops"},
      {"user%20name=ops", "user name", "ops"},
      {"a%00b=1", "a\0b"s, "1"},
  };
  for (const ParamCase& c : cases) expectParam(c);
}

TEST(AppendQueryComponent, EscapesAllButTheUnreserved) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"a b+c", "a%20b%2Bc"},
      {"&=%?#/;", "%26%3D%25%3F%23%2F%3B"},
      {"\0\xff\xc3\xa9"s, "%00%FF%C3%A9"},
  };
  for (const Case& c : cases) {
    std::string out = "x=";
    appendQueryComponent(out, c.text);
    EXPECT_EQ(out, "x=" + c.encoded) << c.encoded;
  }
}

TEST(AppendQueryComponent, DecodesBackToEveryByte) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  std::string encoded;
  appendQueryComponent(encoded, every);
  EXPECT_EQ(decodeQueryComponent(encoded), every);
  EXPECT_EQ(firstQueryValue("k=" + encoded, "k"), every);
}

}  // namespace
}  // namespace corvane
