// The page's requests for a player (the wallet, registering, buying and
// selling): the form the page posts, the market request it becomes, and the
// market's answer as the page gets it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::board {

// One of the board's player paths and the market request it is relayed to,
// with the same parameters.
struct PlayerRelay {
  std::string_view boardPath;   // "/api/buy"
  std::string_view marketPath;  // "/buy"
  std::array<std::string_view, 4> fields;  // the form's fields, in the market's order; empty after the last
};

// The relay of a board path; null for a path that is none.
const PlayerRelay* findPlayerRelay(std::string_view boardPath);

// The market's target for a form body ("username=...&password=..."): the
// market's path and each of the relay's fields with the value the market's
// parameter rule reads from the form (the first one; empty when absent or
// undecodable), every byte but the unreserved ones percent-encoded.
std::string marketTarget(const PlayerRelay& relay, std::string_view formBody);

// The market's answer as the page gets it: a user record without its
// PasswordHash member, written anew; any other answer (a coin, a failure
// object, bytes that are no JSON) as it is.
std::string answerForPage(std::string_view marketBody);

}  // namespace corvane::board
