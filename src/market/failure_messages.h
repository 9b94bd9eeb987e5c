// The failure messages of the nine requests, word for word, shared by the
// handlers that answer them and the tests that expect them.
#pragma once

#include <string_view>

namespace corvane {

// The abbreviation rule, the first test of every request that reads "abrv".
inline constexpr std::string_view kAbbreviationRule = "Abbreviation is not provided or not between 3 and 6 chars long!";

// Creation and update.
inline constexpr std::string_view kRestrictedCoin =
    "This is a market restricted coin! Please use add_restricted_coin with the admin login!";
inline constexpr std::string_view kNoMetadata = "No metadata is provided!";
inline constexpr std::string_view kCoinExists = "Coin is already in our system! Please use the update feature instead.";
inline constexpr std::string_view kNoValue = "No initital value for coin provided!";
inline constexpr std::string_view kNoInitialAmount = "No initital amount for coin provided";
inline constexpr std::string_view kNoSignature = "No signature is provided";
inline constexpr std::string_view kUpdateUnknownCoin =
    "Coin does not currently exist! Use create functionality instead.";
inline constexpr std::string_view kUpdateMismatch =
    "Provided signature does not match the current coin signature! Denied!";

// Viewing and removal.
inline constexpr std::string_view kCoinNotInSystem = "Coin is not in our system!";
inline constexpr std::string_view kSignatureMismatch =
    "Signature provided does not match the requested coin's signature! Denied!";

// Registration.
inline constexpr std::string_view kUsernameMissing = "Username is not provided!";
inline constexpr std::string_view kRegistrationPasswordMissing = "No password is provided!";
inline constexpr std::string_view kAlreadyRegistered = "This user is already registered!";

// The authenticated requests: trading and the wallet.
inline constexpr std::string_view kNameMissing =
    "Name is not provided! Note: this operation requires a valid username and password for operation.";
inline constexpr std::string_view kPasswordMissing =
    "No password is provided! Note: this operation requires a valid username and password for operation.";
inline constexpr std::string_view kNotRegistered = "This user is not registered! Please use the registration request!";
inline constexpr std::string_view kWrongPassword =
    "You did not provide the right password for this user! Access denied.";

// Trading.
inline constexpr std::string_view kAmountMissing = "No amount is provided!";
// Sent when parseStrictInt32 yields nothing for "amt"; a trade tests this after the credentials
// and before it takes the lock.
inline constexpr std::string_view kAmountNotInt = "Not a valid amount (not an int)!";
// A trade looks the coin up before it authenticates the user, so an unknown coin gets this answer
// even when the password is wrong too.
inline constexpr std::string_view kNoSuchCoin = "This coin does not exist!";
// Buying tests for a coin Amount below 1 before it looks at the requested amount, so asking for 0
// shares of a coin with none left gets this message and not the next one. Selling has no such
// test.
inline constexpr std::string_view kNoSharesLeft = "There is no more shares left in this coin, sorry!";
// For an amount that was read as a number but is below 1, such as 0 or -5; buying and selling both
// test it under the lock, once the user is authenticated.
inline constexpr std::string_view kAmountNotPositive = "That is not a valid amount!";
// Sent when shares times the coin's current Value exceeds the user's Money; having exactly that
// much passes the test.
inline constexpr std::string_view kNotEnoughMoney = "You dont have enough money to buy that coin!";
// Covers a user with no holding of the coin as well as one who holds too few: with 5 held, selling
// 6 is refused and selling 5 is not.
inline constexpr std::string_view kNotEnoughCoins = "You dont have enough coins to meet that sell amount!";

}  // namespace corvane
