// Bytes made once and sent to many clients (an event, a listing): every
// holder shares the one copy, which lives until the last holder lets go.
#pragma once

#include <memory>
#include <string>

namespace corvane::board {

using SharedBytes = std::shared_ptr<const std::string>;

}  // namespace corvane::board
