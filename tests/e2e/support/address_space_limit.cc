#include "support/address_space_limit.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "support/http_client.h"

namespace corvane::testing {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::string_view kFailurePrefix = "corvane_coin: cannot ";
// What the dynamic loader says when it can't map the program or its libraries.
constexpr std::string_view kLoaderFailures[] = {"error while loading shared libraries",
                                                "cannot allocate TLS data structures for initial thread"};

bool isOneFailureLine(const std::string& errors) {
  return errors.rfind(kFailurePrefix, 0) == 0 && errors.find('\n') == errors.size() - 1;
}

bool isLoaderFailure(const std::string& errors) {
  return std::any_of(std::begin(kLoaderFailures), std::end(kLoaderFailures),
                     [&](std::string_view failure) { return errors.find(failure) != std::string::npos; });
}

// The kind of a run that ended before it listened.
LimitedStart::Kind endedKind(ServerProcess& server, std::string& what) {
  server.readAllOutputUntilExit();
  const std::optional<int> status = server.waitForExit();
  const std::string errors = server.errorOutput();
  what = "status " + (status ? std::to_string(*status) : std::string("unknown")) + ", stderr: " + errors;
  if (status == 1 && isOneFailureLine(errors)) return LimitedStart::Kind::kSaysWhy;
  if (status == 127 && isLoaderFailure(errors)) return LimitedStart::Kind::kNeverRan;
  return LimitedStart::Kind::kBroke;
}

}  // namespace

LimitedStart startUnderLimit(ServerProcess& server, std::uint64_t bytes, const std::string& probeTarget) {
  LimitedStart start{bytes, LimitedStart::Kind::kBroke, {}};
  server.limitAddressSpace(bytes);
  if (!server.spawn()) {
    start.what = server.error();
    return start;
  }
  if (!server.waitForListeningPort()) {
    start.kind = endedKind(server, start.what);
    return start;
  }
  const HttpResponse probe = get(server.port(), probeTarget);
  start.what = "probe answered " + std::to_string(probe.status) + " " + probe.error;
  if (probe.status == 200) start.kind = LimitedStart::Kind::kServes;
  if (probe.status == 500) start.kind = LimitedStart::Kind::kShortOfMemory;
  if (probe.status != 200 && probe.status != 500) {
    // It listens before it starts its threads: a thread that can't start ends it after.
    if (!server.waitForExit()) return start;
    std::string ended;
    start.kind = endedKind(server, ended);
    start.what += "; " + ended;
  } else if (!server.isRunning()) {
    start.kind = LimitedStart::Kind::kBroke;
    start.what += "; then it ended";
  }
  return start;
}

bool serves(const LimitedStart& start) { return start.kind == LimitedStart::Kind::kServes; }
bool answers(const LimitedStart& start) { return serves(start) || start.kind == LimitedStart::Kind::kShortOfMemory; }
bool ranAtAll(const LimitedStart& start) { return start.kind != LimitedStart::Kind::kNeverRan; }

std::vector<LimitedStart> findLimitEdge(ServerProcess& server, std::uint64_t from, std::uint64_t to,
                                        std::uint64_t precision, const std::string& probeTarget,
                                        StartReached reached) {
  std::vector<LimitedStart> starts;
  const auto reachedUnder = [&](std::uint64_t limit) {
    starts.push_back(startUnderLimit(server, limit, probeTarget));
    server.kill();
    return reached(starts.back());
  };
  std::uint64_t short_ = 0;
  std::uint64_t enough = 0;
  if (from <= to) {
    for (std::uint64_t limit = from; limit <= to && enough == 0; limit += limit / 4) {
      (reachedUnder(limit) ? enough : short_) = limit;
    }
  } else {
    for (std::uint64_t limit = from; limit >= to && short_ == 0; limit -= limit / 4) {
      (reachedUnder(limit) ? enough : short_) = limit;
    }
  }
  while (enough != 0 && enough > short_ + precision) {
    const std::uint64_t middle = (short_ + (enough - short_) / 2) / kPage * kPage;
    (reachedUnder(middle) ? enough : short_) = middle;
  }
  server.limitAddressSpace(0);
  return starts;
}

std::vector<LimitedStart> sweepLimits(ServerProcess& server, std::uint64_t from, std::uint64_t to,
                                      std::uint64_t step, const std::string& probeTarget) {
  std::vector<LimitedStart> starts;
  for (std::uint64_t limit = from; limit <= to; limit += step) {
    starts.push_back(startUnderLimit(server, limit, probeTarget));
    server.kill();
  }
  server.limitAddressSpace(0);
  return starts;
}

std::uint64_t smallestLimit(const std::vector<LimitedStart>& starts, StartReached reached) {
  std::uint64_t smallest = 0;
  for (const LimitedStart& start : starts) {
    if (reached(start) && (smallest == 0 || start.limit < smallest)) smallest = start.limit;
  }
  return smallest;
}

}  // namespace corvane::testing
