// The board as a child process, and a scripted market on a thread of its own.
#include "board_process.h"

#include <cstdlib>
#include <string_view>

namespace corvane::board::testing {
namespace {

// start() waits for this text and then reads the port from the character after it, so it has to
// match the board's own start line up to the colon.
constexpr std::string_view kStartLine = "corvane_board: serving the board on http://127.0.0.1:";

std::vector<std::string> boardArguments(const MarketAddress& market, std::optional<unsigned> descriptorLimit) {
  std::vector<std::string> args;
  // With a limit the program run is prlimit, and the board becomes one of its arguments; the "--"
  // ends prlimit's options. A limit of 64 gives --nofile=64:64 -- board --port 0 --market url. The
  // constructor picks the program by the same condition.
  if (descriptorLimit) {
    const std::string limit = std::to_string(*descriptorLimit);
    args = {"--nofile=" + limit + ":" + limit, "--", boardBinary()};
  }
  for (const char* arg : {"--port", "0", "--market"}) args.emplace_back(arg);
  args.push_back(market.url);
  return args;
}

}  // namespace

std::string boardBinary() {
  if (const char* fromEnv = std::getenv("CORVANE_BOARD_BINARY"); fromEnv && *fromEnv) return fromEnv;
  return CORVANE_BOARD_BINARY;
}

MarketThread::MarketThread(std::string answer) : work_(boost::asio::make_work_guard(context_)) {
  market_.emplace(context_, std::move(answer));
  thread_ = std::thread([this] { context_.run(); });
}

MarketThread::~MarketThread() {
  // The work guard keeps run() from returning when idle, so without stop() the join would wait
  // forever.
  context_.stop();
  thread_.join();
}

BoardProcess::BoardProcess(const std::filesystem::path& workDir, const MarketAddress& market,
                           std::optional<unsigned> descriptorLimit)
    : process_(workDir, boardArguments(market, descriptorLimit),
               descriptorLimit ? std::string("/usr/bin/prlimit") : boardBinary()) {}

bool BoardProcess::start(std::chrono::milliseconds timeout) {
  if (!process_.spawn() || !process_.waitForOutput(kStartLine, timeout)) return false;
  const std::string output = process_.output();
  // stoi stops at the first character that is no digit, so text after the port does no harm.
  port_ = std::stoi(output.substr(output.find(kStartLine) + kStartLine.size()));
  return port_ > 0;
}

}  // namespace corvane::board::testing
