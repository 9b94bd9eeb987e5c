// The page the board serves at "/", embedded at build time, and the
// security policy that allows exactly its inline style and script.
#pragma once

#include <string>

#include "board_page_bytes.h"

namespace corvane::board {

// The Content-Security-Policy header value for the page: nothing but its own
// inline style and script, requests to the board itself and data: images (the
// favicon is written into the page).
std::string pageSecurityPolicy();

}  // namespace corvane::board
