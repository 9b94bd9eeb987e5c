// Process limits: the open-files limit and the number of server threads it affords.
#pragma once

#include <cstddef>

namespace corvane {

// Raises the soft limit of open files to the hard limit.
void raiseOpenFileLimit();

// One server thread per CPU this process may run on, as far as the
// open-files limit affords.
std::size_t serverThreadCount();

}  // namespace corvane
