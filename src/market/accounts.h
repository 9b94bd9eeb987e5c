// Registered users, the password digest and the authentication step.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/json_writer.h"
#include "text/result.h"

namespace corvane {

struct User {
  std::string Name;
  std::string PasswordHash;  // 20 raw bytes of SHA-1
  std::int64_t Money = 0;
  std::map<std::string, std::int64_t, std::less<>> Coins;  // abbreviation to shares
};

// The users of the market by name. Each key views the Name of its own record,
// which its node holds and never moves, so that a name is kept once: file a
// user only through a node made by userNode.
using UserMap = std::unordered_map<std::string_view, User>;

// The map node of a new user, its key viewing the record's own Name.
[[nodiscard]] UserMap::node_type userNode(User user);

constexpr std::int64_t kStartingMoney = 1000;

// Returns the 20-byte SHA-1 digest of the password's bytes. Throws
// std::bad_alloc when the library finds no memory to make it.
std::string HashPassword(std::string_view password);

// What a wallet answer shows of a user, copied under the lock: the holdings
// in a flat list, in ascending byte order, without an allocation for each
// abbreviation of up to 15 bytes.
struct WalletCopy {
  std::string Name;
  std::string PasswordHash;
  std::int64_t Money = 0;
  std::vector<std::pair<std::string, std::int64_t>> Coins;
};

// Writes the record as a JSON object: Name, PasswordHash in Base64, Money, Coins.
void writeUserJson(JsonWriter& json, const User& user);
void writeUserJson(JsonWriter& json, const WalletCopy& user);

// Compares a digest with the stored one in time independent of their bytes.
bool passwordMatches(const User& user, std::string_view passwordHash);

// The user name and password digest of an authenticated request.
struct Credentials {
  std::string username;
  std::string passwordHash;
};

// Reads username and password by the parameter rule and digests the password;
// fails with the message of the first one not provided.
Result<Credentials> readCredentials(std::string_view rawQuery);

// The same tests for a username and a password already read.
Result<Credentials> checkCredentials(std::string username, std::string_view password);

}  // namespace corvane
