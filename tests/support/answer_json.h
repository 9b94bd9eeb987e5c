// The exact JSON answers that the tests expect: a coin record, a user or a
// wallet, the listing and its members, each with its trailing newline where
// it is a whole answer. Texts are taken as already written in JSON form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::testing {

// A coin's six fields. For coinAnswer() the texts are taken as already
// written in JSON form; for a coin file they are the file's bytes.
struct CoinText {
  std::string abrv;
  long long value;
  long long amount;
  std::string signature;
  long long timestamp;
  std::string metadata;
};

// The answer of one coin record: its six members in field order.
std::string coinAnswer(const CoinText& coin);

// A user's holdings, abbreviation and shares, in the order they must appear.
using Holdings = std::vector<std::pair<std::string, long long>>;

// The answer of a registration or of a wallet view: the user record with its
// password digest in Base64.
std::string userAnswer(std::string_view name, std::string_view passwordHashBase64, long long money,
                       const Holdings& holdings = {});

// One member of the listing, "key":{"Abrv":..,"Value":..,"Amount":..,"Timestamp":..}.
std::string listingMember(std::string_view key, std::string_view abrv, long long value, long long amount,
                          long long timestamp);

// The listing answer of these members, in the order given.
std::string listingAnswer(const std::vector<std::string>& members);

}  // namespace corvane::testing
