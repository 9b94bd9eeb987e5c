// What the shared books (the head and held budgets, the idle lists) may ask
// of a connection they keep, and the number of the wait they judged it in.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane {

// The number of one stretch of a connection's life between two changes of
// its state: an unfinished head, a body awaited, an answer not yet taken, an
// idle spell. The books record it with each entry, and an action that finds
// the connection in a later wait does nothing.
using Wait = std::uint64_t;

// Called from any thread, while the caller holds the connection alive; each
// posts its work to the connection's own executor and returns. Plain calls,
// not virtual ones: they may run while no descriptor is left, when a
// sanitizer build cannot check a virtual call.
struct ConnectionActions {
  std::function<void(Wait)> refuseOverBudget;  // the head budget refuses the unfinished head
  std::function<void(Wait)> giveWay;           // the held budget needs what the connection holds for its client
  std::function<void(Wait)> closeIfIdle;       // a new client needs the connection's descriptor
};

}  // namespace corvane
