// Process limits: the open-files limit and the number of server threads it
// affords, and whether the address-space limit leaves room to start in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

// Raises the soft limit of open files to the hard limit; returns the soft
// limit now in force (a large number when there is none).
std::uint64_t raiseOpenFileLimit();

// The soft limit of open files in force (a large number when there is none).
std::uint64_t openFileLimit();

// True when bytes can be allocated now (and are given back at once). Under an
// address-space limit so small that this fails, even the exception that
// reports a failed allocation could not be made.
bool canAllocate(std::size_t bytes);

// One server thread per CPU this process may run on, as far as the
// open-files limit affords.
std::size_t serverThreadCount();

}  // namespace corvane
