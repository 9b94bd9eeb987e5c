// Which requests the board takes: a Host that names the board (421 for any
// other name, a defence against DNS rebinding) and, for the wallet, a post
// from the board's own origin (403 for another, a defence against
// cross-site request forgery).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::board {

// True for an absent Host, an IPv4 or bracketed IPv6 literal, "localhost" or
// one of names (compared without regard to case), each with or without a
// port; false for any other name.
bool hostAllowed(std::string_view host, const std::vector<std::string>& names);

// True unless the request says it comes from elsewhere: an Origin that is
// not http:// or https:// followed by host, or a Sec-Fetch-Site other than
// "same-origin" or "none". A request with neither header (a script) passes.
bool sameOrigin(std::string_view host, const std::optional<std::string>& origin,
                const std::optional<std::string>& fetchSite);

}  // namespace corvane::board
