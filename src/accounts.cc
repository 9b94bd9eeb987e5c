// Accounts: the user record, the password digest and registration.
#include "accounts.h"

#include <openssl/sha.h>

#include "database.h"
#include "query.h"
#include "secrets.h"

namespace corvane {

std::string HashPassword(std::string_view password) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

void writeUserJson(JsonWriter& json, const User& user) {
  json.beginObject();
  json.key("Name");
  json.string(user.Name);
  json.key("PasswordHash");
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
  return secretsEqual(passwordHash, user.PasswordHash);
}

const char* readCredentials(std::string_view rawQuery, Credentials& credentials) {
  credentials.username = queryParam(rawQuery, "username");
  if (credentials.username.empty()) {
    return "Name is not provided! Note: this operation requires a valid username and password for operation.";
  }
  const std::string password = queryParam(rawQuery, "password");
  if (password.empty()) {
    return "No password is provided! Note: this operation requires a valid username and password for operation.";
  }
  credentials.passwordHash = HashPassword(password);
  return nullptr;
}

User* authenticate(UserMap& users, const Credentials& credentials, const char** failure) {
  const auto found = users.find(credentials.username);
  if (found == users.end()) {
    *failure = "This user is not registered! Please use the registration request!";
    return nullptr;
  }
  if (!passwordMatches(found->second, credentials.passwordHash)) {
    *failure = "You did not provide the right password for this user! Access denied.";
    return nullptr;
  }
  return &found->second;
}

void Database::registerUser(Response& response, const Request& request) {
  beginJsonAnswer(response);
  std::string username = queryParam(request.rawQuery, "username");
  if (username.empty()) return answerFailure(response, "Username is not provided!");
  const std::string password = queryParam(request.rawQuery, "password");
  if (password.empty()) return answerFailure(response, "No password is provided!");
  std::string passwordHash = HashPassword(password);

  Guard guard(*this);
  const auto [slot, inserted] = users.try_emplace(username);
  if (!inserted) return answerFailure(response, "This user is already registered!");
  User& user = slot->second;
  user.Name = std::move(username);
  user.PasswordHash = std::move(passwordHash);
  user.Money = kStartingMoney;
  JsonWriter json(response.body);
  writeUserJson(json, user);
  json.finish();
}

}  // namespace corvane
