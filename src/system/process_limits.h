// Process limits: the open-files limit and the number of server threads it affords.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

// Raises the soft limit of open files to the hard limit; returns the soft
// limit now in force (a large number when there is none).
std::uint64_t raiseOpenFileLimit();

// The soft limit of open files in force (a large number when there is none).
std::uint64_t openFileLimit();

// One server thread per CPU this process may run on, as far as the
// open-files limit affords.
std::size_t serverThreadCount();

}  // namespace corvane
