// The wallet panel's request: the name and password from the page's form
// body, the market request they become, and the answer the page gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::board {

struct WalletCredentials {
  std::string username;  // empty when the form had none
  std::string password;  // empty when the form had none
};

// Reads an application/x-www-form-urlencoded body ("+" as space, percent
// escapes): the first value of "username" and of "password". nullopt when
// the body is no valid form (a broken percent escape).
std::optional<WalletCredentials> parseWalletForm(std::string_view body);

// The market's wallet target, "/view_wallet?username=...&password=...", with
// every byte but the unreserved ones percent-encoded.
std::string walletTarget(const WalletCredentials& credentials);

// The market's wallet answer as the page gets it: a user record without its
// PasswordHash member; any other answer (a failure object) unchanged.
std::string walletForPage(std::string_view marketBody);

}  // namespace corvane::board
