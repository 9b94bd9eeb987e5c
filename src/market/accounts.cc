// Accounts: the user record, the password digest and registration.
#include "market/accounts.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <new>

#include "market/database.h"
#include "text/query.h"
#include "market/request_conventions.h"
#include "system/secrets.h"

namespace corvane {

namespace {

// The one-call SHA1() looks the algorithm up anew for every digest, which
// costs more than the digest of a password itself; the algorithm is looked up
// once. Each digest makes and frees its own context, so that nothing is kept
// per thread.
const EVP_MD* sha1Algorithm() {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return algorithm;
}

// Digests with the kept algorithm; false when it is missing or the digest fails.
bool keptSha1(std::string_view bytes, unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
  const EVP_MD* const algorithm = sha1Algorithm();
  unsigned int size = 0;
  return algorithm != nullptr && EVP_Digest(bytes.data(), bytes.size(), digest, &size, algorithm, nullptr) == 1 &&
         size == SHA_DIGEST_LENGTH;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (!keptSha1(password, digest) &&
      SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest) == nullptr) {
    // No memory for a digest: the request fails rather than file or compare uninitialised bytes.
    throw std::bad_alloc();
  }
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

namespace {

// The four members of a user's JSON form; holdings are pairs of abbreviation and shares in key order.
template <typename Holdings>
void writeUserMembers(JsonWriter& json, std::string_view name, std::string_view passwordHash, std::int64_t money,
                      const Holdings& holdings) {
  json.beginObject();
  json.key("Name");
  json.string(name);
  json.key("PasswordHash");
  json.base64(passwordHash);
  json.key("Money");
  json.integer(money);
  json.key("Coins");
  json.beginObject();
  for (const auto& [abbreviation, shares] : holdings) {
    json.key(abbreviation);
    json.integer(shares);
  }
  json.endObject();
  json.endObject();
}

}  // namespace

void writeUserJson(JsonWriter& json, const User& user) {
  writeUserMembers(json, user.Name, user.PasswordHash, user.Money, user.Coins);
}

void writeUserJson(JsonWriter& json, const WalletCopy& user) {
  writeUserMembers(json, user.Name, user.PasswordHash, user.Money, user.Coins);
}

UserMap::node_type userNode(User user) {
  UserMap made;
  UserMap::node_type node = made.extract(made.emplace(std::string_view(), std::move(user)).first);
  node.key() = node.mapped().Name;
  return node;
}

bool passwordMatches(const User& user, std::string_view passwordHash) {
  return secretsEqual(passwordHash, user.PasswordHash);
}

Result<Credentials> readCredentials(std::string_view rawQuery) {
  auto [username, password] = queryParams<2>(rawQuery, {"username", "password"});
  return checkCredentials(std::move(username), password);
}

Result<Credentials> checkCredentials(std::string username, std::string_view password) {
  if (username.empty()) return Failure{kNameMissing};
  if (password.empty()) return Failure{kPasswordMissing};
  return Credentials{std::move(username), HashPassword(password)};
}

Result<User*> Database::authenticate(const Credentials& credentials) {
  const auto found = users.find(credentials.username);
  if (found == users.end()) return Failure{kNotRegistered};
  if (!passwordMatches(found->second, credentials.passwordHash)) return Failure{kWrongPassword};
  return &found->second;
}

Result<void> Database::fileNewUser(UserMap::node_type& node) {
  const MutexLock hold(lock());
  UserMap::insert_return_type filed = users.insert(std::move(node));
  if (!filed.inserted) {
    node = std::move(filed.node);
    return Failure{kAlreadyRegistered};
  }
  return {};
}

void Database::registerUser(Response& response, const Request& request) {
  beginJsonAnswer(response);
  auto [username, password] = queryParams<2>(request.rawQuery, {"username", "password"});
  if (username.empty()) return answerFailure(response, kUsernameMissing);
  if (password.empty()) return answerFailure(response, kRegistrationPasswordMissing);

  // The record is made whole before the lock, which only files it; its
  // answer is written from the same values, which the record never changes.
  User user;
  user.Name = std::move(username);
  user.PasswordHash = HashPassword(password);
  user.Money = kStartingMoney;
  JsonWriter json(response.body);
  writeUserJson(json, user);
  json.finish();
  UserMap::node_type node = userNode(std::move(user));
  const Result<void> filed = fileNewUser(node);
  if (filed) return;
  response.body.clear();
  answerFailure(response, filed);
}

}  // namespace corvane
