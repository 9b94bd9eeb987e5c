// The page the board serves at "/", embedded at build time, and the
// security policy that allows exactly its inline style and script.
#include "board_page.h"

namespace corvane::board {

std::string pageSecurityPolicy() {
  std::string policy = "default-src 'none'; connect-src 'self'; img-src data:; style-src ";
  policy += kPageStyleSource;
  policy += "; script-src ";
  policy += kPageScriptSource;
  policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace corvane::board
