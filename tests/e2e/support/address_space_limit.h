// Starts of the service under an address-space limit, and the search for the
// smallest limit at which it serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace corvane::testing {

// What one start under a limit came to.
struct LimitedStart {
  enum class Kind {
    kServes,        // it listens and answered the probe with 200; still running
    kShortOfMemory,  // it listens and answered the probe with 500; still running
    kSaysWhy,       // it ended with status 1 and one line on stderr
    kNeverRan,      // the dynamic loader could not map the program: it never reached main
    kBroke,         // anything else: a signal, another status, no answer, a hang
  };
  std::uint64_t limit = 0;
  Kind kind = Kind::kBroke;
  std::string what;  // for a test's message: the status, stderr, the answer's error
};

// Starts server under an address-space limit of bytes and sends it GET
// probeTarget. A run that serves or is short of memory is left running; any
// other has ended.
LimitedStart startUnderLimit(ServerProcess& server, std::uint64_t bytes, const std::string& probeTarget);

// Whether a start has reached what a search looks for (served, ran at all).
using StartReached = bool (*)(const LimitedStart&);

// Finds the smallest limit at which a start has `reached`. From below
// (from < to): starts the service under limits from `from` upward, each a
// quarter above the one before, until a start has reached or the limit
// passes `to`. From above (from > to): downward from `from`, each a quarter
// below the one before, until a start has not reached or the limit passes
// `to`; where some starts fail at random (threads that share the allocator's
// arenas or not), this finds the limit above which they reach. Then halves
// the gap between the largest limit that has not reached and the smallest
// that has, down to `precision`. Each run is ended once looked at. Returns
// every start in the order made.
std::vector<LimitedStart> findLimitEdge(ServerProcess& server, std::uint64_t from, std::uint64_t to,
                                        std::uint64_t precision, const std::string& probeTarget,
                                        StartReached reached);

// Starts the service under every limit from `from` to `to`, `step` apart.
std::vector<LimitedStart> sweepLimits(ServerProcess& server, std::uint64_t from, std::uint64_t to,
                                      std::uint64_t step, const std::string& probeTarget);

// The probe answered 200.
bool serves(const LimitedStart& start);
// The probe answered at all: 200, or 500 for want of memory.
bool answers(const LimitedStart& start);
// The program reached main: the loader could map it.
bool ranAtAll(const LimitedStart& start);

// The smallest limit among starts that have reached; 0 when none has.
std::uint64_t smallestLimit(const std::vector<LimitedStart>& starts, StartReached reached);

}  // namespace corvane::testing
