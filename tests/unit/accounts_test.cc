// The password digest and the JSON form of a user.
#include "market/accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/json_writer.h"

namespace corvane {
namespace {

std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // char may be signed, and a negative byte shifted right would give a negative index into kHex.
    // As unsigned, 0xA9 gives the indexes 10 and 9, so "a9".
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

std::string userJson(const User& user) {
  std::string out;
  JsonWriter json(out);
  writeUserJson(json, user);
  // finish() has to run before out is compared, so that the text is complete.
  json.finish();
  return out;
}

// A name is kept once: the key views the record's own Name, through moves of
// the node and of the map, for short names held inside the string and long ones.
TEST(UserNode, KeysTheUserByItsOwnName) {
  UserMap users;
  // Moving a short string copies its characters to a new place, while a long one usually hands
  // over its heap block. A key taken before such a move would dangle for the short name and still
  // pass for the long one.
  for (const std::string& name : {std::string("ops"), std::string(1000, 'n')}) {
    User user;
    user.Name = name;
    UserMap::node_type node = userNode(std::move(user));
    ASSERT_TRUE(users.insert(std::move(node)).inserted);
  }
  const UserMap moved = std::move(users);
  for (const std::string& name : {std::string("ops"), std::string(1000, 'n')}) {
    const auto found = moved.find(name);
    ASSERT_NE(found, moved.end());
    EXPECT_EQ(found->second.Name, name);
    // Equal pointers, not just equal text: a key with a buffer of its own would fail here.
    EXPECT_EQ(found->first.data(), found->second.Name.data());
  }
}

TEST(HashPassword, MatchesSha1TestVectors) {
  struct Case {
    std::string password;
    std::string digestHex;
  };
  // The 56-byte text leaves no room in its 64-byte block for the padding and the length, so it
  // needs a second block. The million letters fill exactly 15625 blocks, and the padding takes one
  // of its own.
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    const std::string digest = HashPassword(c.password);
    // The digest is 20 raw bytes, not 40 hex digits. Cutting the password to 60 bytes keeps the
    // million-letter case from flooding a failure message.
    EXPECT_EQ(digest.size(), 20u) << "password: " << c.password.substr(0, 60);
    EXPECT_EQ(hexOf(digest), c.digestHex) << "password: " << c.password.substr(0, 60);
  }
}

TEST(HashPassword, DigestsEveryByte) {
  using namespace std::string_literals;
  EXPECT_NE(HashPassword("pass"), HashPassword("Pass"));
  EXPECT_NE(HashPassword("pass"), HashPassword("pass "));
  EXPECT_NE(HashPassword("a\0b"s), HashPassword("a"));  // a NUL does not end the password
}

TEST(WriteUserJson, WritesFieldsInOrderWithTheDigestInBase64) {
  User user;
  user.Name = "ops";
  user.PasswordHash = HashPassword("abc");
  user.Money = 1000;
  // The digest of "abc" starts with the bytes a9 99 3e, which Base64 writes as qZk+.
  EXPECT_EQ(userJson(user),
            "{\"Name\":\"ops\",\"PasswordHash\":\"qZs+LnfWnPs2YfGwvWKTgQeC5O4=\",\"Money\":1000,\"Coins\":{}}\n");
}

TEST(WriteUserJson, DigestIsAlways28Base64CharactersEndingInPadding) {
  for (const std::string password : {"", "a", "secret", "\xFF\xFE"}) {
    User user;
    user.PasswordHash = HashPassword(password);
    const std::string json = userJson(user);
    const std::string prefix = "{\"Name\":\"\",\"PasswordHash\":\"";
    ASSERT_EQ(json.compare(0, prefix.size(), prefix), 0) << json;
    const std::string encoded = json.substr(prefix.size(), json.find('"', prefix.size()) - prefix.size());
    // Six groups of three bytes give 24 characters; the two bytes left over give three more and
    // one padding sign, so 20 bytes make 28.
    EXPECT_EQ(encoded.size(), 28u) << "password: " << password;
    EXPECT_EQ(encoded.back(), '=') << "password: " << password;
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "password: " << password;
  }
}

TEST(WriteUserJson, WritesHoldingsInAscendingByteOrder) {
  User user;
  user.Name = "<a&b>";
  user.PasswordHash = HashPassword("");
  user.Money = -4000;
  user.Coins["abc"] = 1;
  user.Coins["ABC"] = 0;  // an entry that went back to 0 stays
  user.Coins["ZZZ"] = -2;
  // As unsigned bytes 0xC3 comes after 'C', so this key follows "ABC"; compared as signed char it
  // would come first. Capitals sort before small letters, which puts "ZZZ" ahead of "aaa".
  user.Coins["AB\xC3\xA9"] = 3;
  user.Coins["aaa"] = 9223372036854775807;
  EXPECT_EQ(userJson(user),
            "{\"Name\":\"\\u003ca\\u0026b\\u003e\",\"PasswordHash\":\"2jxv1g1nWw0hTu/nzXZLeN/RZqe=\","
            "\"Money\":-4000,\"Coins\":{\"ABC\":0,\"AB\xC3\xA9\":3,\"ZZZ\":-2,\"aaa\":9223372036854775807,"
            "\"abc\":1}}\n");
}

}  // namespace
}  // namespace corvane
