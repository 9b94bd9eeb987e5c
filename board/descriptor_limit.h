// The process's limit of open descriptors, raised at start so that a crowd
// of idle or unfinished connections cannot lock new clients out.
#pragma once

#include <cstdint>

namespace corvane::board {

// Raises the soft limit of open descriptors to the hard limit; returns the
// soft limit in force afterwards (the old one when raising fails).
std::uint64_t raiseDescriptorLimit();

}  // namespace corvane::board
