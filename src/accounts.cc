// Accounts: the user record, the password digest and registration.
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "database.h"
#include "query.h"
#include "request_conventions.h"

namespace corvane {

std::string HashPassword(std::string_view password) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  // The digest is raw bytes that may include zeros, so the string is built with an explicit length
  // rather than up to a terminator.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

void writeUserJson(JsonWriter& json, const User& user) {
  json.beginObject();
  json.key("Name");
  json.string(user.Name);
  json.key("PasswordHash");
  // Raw digest bytes need not be valid UTF-8, so they go out as base64 rather than as a JSON
  // string.
  json.base64(user.PasswordHash);
  json.key("Money");
  json.integer(user.Money);
  json.key("Coins");
  json.beginObject();
  for (const auto& [abbreviation, shares] : user.Coins) {
    json.key(abbreviation);
    json.integer(shares);
  }
  json.endObject();
  json.endObject();
}

bool passwordMatches(const User& user, std::string_view passwordHash) {
  // The size test must come first, because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where they differ.
  return passwordHash.size() == user.PasswordHash.size() &&
         CRYPTO_memcmp(passwordHash.data(), user.PasswordHash.data(), passwordHash.size()) == 0;
}

Result<Credentials> readCredentials(std::string_view rawQuery) {
  Credentials credentials;
  credentials.username = queryParam(rawQuery, "username");
  // The name is tested before the password, so a query lacking both reports the missing name.
  if (credentials.username.empty()) return Failure{kNameMissing};
  const std::string password = queryParam(rawQuery, "password");
  if (password.empty()) return Failure{kPasswordMissing};
  credentials.passwordHash = HashPassword(password);
  return credentials;
}

// Returns a pointer to the entry stored in users, not a copy, and takes no Guard itself, unlike
// registerUser.
Result<User*> Database::authenticate(const Credentials& credentials) {
  const auto found = users.find(credentials.username);
  if (found == users.end()) return Failure{kNotRegistered};
  if (!passwordMatches(found->second, credentials.passwordHash)) return Failure{kWrongPassword};
  return &found->second;
}

void Database::registerUser(Response& response, const Request& request) {
  beginJsonAnswer(response);
  std::string username = queryParam(request.rawQuery, "username");
  if (username.empty()) return answerFailure(response, kUsernameMissing);
  const std::string password = queryParam(request.rawQuery, "password");
  if (password.empty()) return answerFailure(response, kRegistrationPasswordMissing);
  std::string passwordHash = HashPassword(password);

  // Parsing and hashing are done by now, so the guard is not held for them. It stays held while
  // the answer is written, since user refers into the map.
  Guard guard(*this);
  // Passing username as an lvalue copies it into the key, which leaves it intact to be moved into
  // Name below. For a name already taken, the existing record is left untouched.
  const auto [slot, inserted] = users.try_emplace(username);
  if (!inserted) return answerFailure(response, kAlreadyRegistered);
  User& user = slot->second;
  user.Name = std::move(username);
  user.PasswordHash = std::move(passwordHash);
  user.Money = kStartingMoney;
  JsonWriter json(response.body);
  writeUserJson(json, user);
  json.finish();
}

}  // namespace corvane
