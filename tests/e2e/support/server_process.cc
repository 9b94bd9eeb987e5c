/*
 * Runs the service as a child process and follows it from fork to the collection of its exit
 * status. Everything the child needs is laid out before the fork; afterwards a thread gathers its
 * output from two pipes, and a third pipe tells whether exec succeeded. Starting then waits for
 * the start line and finds the port by matching the child's socket inodes with the kernel's TCP
 * tables. The collected texts and the end-of-output mark are shared with the reader thread under
 * one mutex, and the process ID together with the reaped mark decides whether a signal may still
 * be sent.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace corvane::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kMaxPollPause{10};
constexpr milliseconds kReaderPollInterval{50};
// Bounds the wait for end of file once the child is gone: a process it started may still hold the
// pipes open.
constexpr milliseconds kDrainAfterExit{5000};
constexpr std::string_view kListenState = "0A";
// 65536 keeps the one-by-one closing loop short when the descriptor limit is huge or unlimited.
constexpr int kMaxFdsToClose = 1 << 16;

// Which child-side step failed before exec; sent back through the report pipe.
enum class ChildStep : int { kStdin = 1, kStdout, kStderr, kDeathSignal, kChdir, kAddressSpace, kExec };

// Crosses the pipe as raw bytes. Both ends are the same program image, so the layout agrees, and
// it is small enough for the pipe to take it in one piece.
struct ChildFailure {
  ChildStep step;
  int error;
};

// Everything the child needs, prepared before fork so the child allocates nothing.
struct ChildPlan {
  // The pointers refer to locals of execChild(); they stay valid in the child because fork copies
  // the memory.
  const char* binary;
  char* const* argv;
  const char* workDir;
  int devNull;
  int stdoutWrite;
  int stderrWrite;
  int execReport;
  // Taken before the fork, so that the child can tell whether its parent has died in the meantime.
  pid_t parent;
  int maxFd;
  bool limitsAddressSpace;
  rlimit addressSpace;
};

const char* stepName(ChildStep step) {
  switch (step) {
    case ChildStep::kStdin: return "redirect stdin";
    case ChildStep::kStdout: return "redirect stdout";
    case ChildStep::kStderr: return "redirect stderr";
    case ChildStep::kDeathSignal: return "prctl(PR_SET_PDEATHSIG)";
    case ChildStep::kChdir: return "chdir to the working directory";
    case ChildStep::kAddressSpace: return "limit its address space";
    case ChildStep::kExec: return "execv the binary";
  }
  return "unknown step";
}

[[noreturn]] void reportAndExit(int fd, ChildStep step) {
  // errno is captured before write() can change it. The exit below is _exit(), so buffered output
  // copied from the parent isn't flushed a second time.
  const ChildFailure failure{step, errno};
  [[maybe_unused]] ssize_t ignored = ::write(fd, &failure, sizeof failure);
  ::_exit(127);
}

// Default dispositions and an empty mask, as if started from a plain shell.
void resetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  // exec keeps ignored signals ignored and keeps the signal mask, so both are reset here. The
  // calls for SIGKILL and SIGSTOP fail, which does no harm as those can't be changed.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every descriptor >= 3 except `keep` (an inherited listening socket
// would otherwise be mistaken for the service's own).
void closeInheritedFds(int keep, int maxFd) {
#ifdef SYS_close_range
  const auto kept = static_cast<unsigned>(keep);
  // With keep 7 the first call closes 8 and up and the second 3 to 6. With keep 3 there is nothing
  // below to close, and the range 3 to 2 would be rejected. If either call fails, as on a kernel
  // without it, the loop below does the work.
  bool closed = ::syscall(SYS_close_range, kept + 1u, ~0u, 0u) == 0;
  if (kept > 3u) closed = ::syscall(SYS_close_range, 3u, kept - 1u, 0u) == 0 && closed;
  if (closed) return;
#endif
  for (int fd = 3; fd < maxFd; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Runs between fork and exec, where another thread of the parent may have held the allocator's
// lock at the fork; so the steps here are plain system calls on prepared data.
[[noreturn]] void runChild(const ChildPlan& plan) {
  resetSignals();
  // dup2() gives a copy without close-on-exec, so descriptors 0 to 2 outlive exec while the
  // originals don't.
  if (::dup2(plan.devNull, STDIN_FILENO) < 0) reportAndExit(plan.execReport, ChildStep::kStdin);
  if (::dup2(plan.stdoutWrite, STDOUT_FILENO) < 0) reportAndExit(plan.execReport, ChildStep::kStdout);
  if (::dup2(plan.stderrWrite, STDERR_FILENO) < 0) reportAndExit(plan.execReport, ChildStep::kStderr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(plan.execReport, ChildStep::kDeathSignal);
  if (::getppid() != plan.parent) ::_exit(126);  // the parent died before prctl took effect
  // execv() comes later, so a relative binary path is resolved from workDir.
  if (::chdir(plan.workDir) != 0) reportAndExit(plan.execReport, ChildStep::kChdir);
  // The report pipe must stay open for the two steps that can still fail. A successful exec closes
  // it, and the parent takes that as success.
  closeInheritedFds(plan.execReport, plan.maxFd);
  if (plan.limitsAddressSpace && ::setrlimit(RLIMIT_AS, &plan.addressSpace) != 0) {
    reportAndExit(plan.execReport, ChildStep::kAddressSpace);
  }
  ::execv(plan.binary, plan.argv);
  reportAndExit(plan.execReport, ChildStep::kExec);
}

// What the child wrote on stderr, shown in the test's output too.
void copyToOwnErrors(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // Giving up loses nothing for errorOutput(), as readLoop() stores the same bytes itself.
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

int decodeWaitStatus(int status) {
  // An exit with 3 gives 3 and a death by SIGKILL gives -9, so a negative result means a signal.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

// Sleeps for `pause` or until `deadline`, whichever comes first, and returns
// the next (doubled, capped) pause.
milliseconds pauseUntil(Clock::time_point deadline, milliseconds pause) {
  const auto now = Clock::now();
  // Starting from 1 ms the pauses run 1, 2, 4, 8, 10, 10, cut short at the deadline; past it there
  // is no sleep.
  if (now < deadline) std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  return std::min(pause * 2, kMaxPollPause);
}

// True when `out` holds a complete line kStartLinePrefix ... kStartLineSuffix.
bool hasStartLine(const std::string& out) {
  for (size_t at = out.find(kStartLinePrefix); at != std::string::npos;
       at = out.find(kStartLinePrefix, at + 1)) {
    // The prefix counts at the start of a line, not in the middle of other output.
    if (at != 0 && out[at - 1] != '\n') continue;
    const size_t lineEnd = out.find('\n', at);
    // Any later match would lie in the same unfinished line, so the answer must wait for more
    // output.
    if (lineEnd == std::string::npos) return false;
    const std::string_view line(out.data() + at, lineEnd + 1 - at);
    // The length check keeps prefix and suffix from sharing characters in a short line. The line
    // feed is part of `line`, so the suffix is compared against it too.
    if (line.size() >= kStartLinePrefix.size() + kStartLineSuffix.size() &&
        line.substr(line.size() - kStartLineSuffix.size()) == kStartLineSuffix) {
      return true;
    }
  }
  return false;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value, int base) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // The whole text has to be a number: "12a" in base 10 stops at 'a' and is refused.
  return ec == std::errc() && ptr == end && !text.empty();
}

// Inodes of the sockets open in `pid` (links "socket:[INODE]" in /proc/<pid>/fd).
std::set<unsigned long> socketInodes(pid_t pid) {
  constexpr std::string_view kPrefix = "socket:[";
  std::set<unsigned long> inodes;
  std::error_code ec;
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  // Descriptors may close during the walk: a link that can't be read is skipped, and an error in
  // the walk itself ends it with the inodes found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(it->path(), linkError).string();
    if (linkError || target.size() <= kPrefix.size() + 1 || target.compare(0, kPrefix.size(), kPrefix) != 0 ||
        target.back() != ']') {
      continue;
    }
    unsigned long inode = 0;
    // "socket:[4711]" has 13 characters; less the 8 of the prefix and the closing bracket, 4
    // digits remain. The size check above rules out "socket:[]" and keeps this subtraction from
    // wrapping.
    const std::string_view digits(target.data() + kPrefix.size(), target.size() - kPrefix.size() - 1);
    if (parseNumber(digits, inode, 10)) inodes.insert(inode);
  }
  return inodes;
}

// Local port of the first LISTEN entry of `table` (a /proc/net/tcp-style file)
// whose inode is in `inodes`; 0 when none.
int listeningPortIn(const fs::path& table, const std::set<unsigned long>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // The inode is the tenth field of a row; a shorter row fails to parse and is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kListenState || inodes.count(inode) == 0) continue;
    const size_t colon = local.rfind(':');
    int port = 0;
    // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
    if (colon != std::string::npos && parseNumber(std::string_view(local).substr(colon + 1), port, 16)) return port;
  }
  return 0;
}

int findListeningPort(pid_t pid) {
  // The tables list the sockets of the whole network namespace, so a port is taken as the child's
  // when the inode matches one of its descriptors.
  const std::set<unsigned long> inodes = socketInodes(pid);
  if (inodes.empty()) return 0;
  const fs::path net = fs::path("/proc") / std::to_string(pid) / "net";
  // A process listening in both tables gets the port from tcp6.
  for (const char* table : {"tcp6", "tcp"}) {
    if (const int port = listeningPortIn(net / table, inodes); port > 0) return port;
  }
  return 0;
}

int maxFdToClose() {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  return limit <= 0 ? kMaxFdsToClose : static_cast<int>(std::min<long>(limit, kMaxFdsToClose));
}

}  // namespace

ServerProcess::ServerProcess(fs::path workDir, std::vector<std::string> args, std::string binary)
    : workDir_(std::move(workDir)), args_(std::move(args)), binary_(std::move(binary)) {}

// kill() also joins the reader thread; destroying a thread that is still joinable would terminate
// the test program.
ServerProcess::~ServerProcess() { kill(); }

bool ServerProcess::fail(std::string message) {
  error_ = "ServerProcess [" + binary_ + "]: " + message;
  return false;
}

bool ServerProcess::spawn() {
  if (pid_ != 0 && !reaped_) return fail("spawn: child " + std::to_string(pid_) + " is still running");
  // Must run before the fields are reset: it reads reaped_ to decide whether to drain, and an old
  // reader still running could append to the new child's output.
  stopReader();
  pid_ = 0;
  reaped_ = false;
  exitStatus_.reset();
  port_ = 0;
  error_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
    errorOutput_.clear();
    outputEnded_ = false;
  }
  if (binary_.empty()) {
    return fail("no service binary: set the environment variable CORVANE_COIN_BINARY or the compile "
                "definition CORVANE_COIN_BINARY to the path of corvane_coin");
  }
  int pipes[3][2];  // stdout, stderr, the exec report
  for (int i = 0; i < 3; ++i) {
    if (::pipe2(pipes[i], O_CLOEXEC) == 0) continue;
    // Saved because the close() calls may change errno. The loop closes the pipes opened before
    // the failing one.
    const int pipeError = errno;
    for (int opened = 0; opened < i; ++opened) {
      ::close(pipes[opened][0]);
      ::close(pipes[opened][1]);
    }
    return fail(std::string("pipe2: ") + std::strerror(pipeError));
  }
  const int reportRead = pipes[2][0];
  const bool forked = execChild(pipes[0][1], pipes[1][1], pipes[2][1]);
  // The parent's write ends must go, or neither the reader nor the exec report would ever see end
  // of file.
  for (const auto& pipe : pipes) ::close(pipe[1]);
  if (!forked) {
    for (const auto& pipe : pipes) ::close(pipe[0]);
    return false;
  }
  stdoutRead_ = pipes[0][0];
  stderrRead_ = pipes[1][0];
  // Started before the wait for exec, so that a child which writes a lot at once isn't blocked on
  // a full pipe.
  reader_ = std::thread([this] { readLoop(stdoutRead_, stderrRead_); });
  const bool execed = awaitExecReport(reportRead);
  ::close(reportRead);
  return execed;
}

bool ServerProcess::execChild(int stdoutWrite, int stderrWrite, int execReport) {
  std::vector<std::string> argStrings;
  argStrings.push_back(binary_);
  argStrings.insert(argStrings.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  // Pointers are taken once argStrings is complete; growing it later could move the strings and
  // leave them dangling.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string workDir = workDir_.string();
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) return fail(std::string("open /dev/null: ") + std::strerror(errno));
  rlimit addressSpace{};
  ::getrlimit(RLIMIT_AS, &addressSpace);
  // Capped at the hard limit, as setrlimit() refuses a soft limit above it. With a limit of 0 this
  // value goes unused, because the plan's flag is then false.
  addressSpace.rlim_cur = std::min<rlim_t>(addressSpaceLimit_, addressSpace.rlim_max);
  const ChildPlan plan{binary_.c_str(), argv.data(), workDir.c_str(),    devNull,
                       stdoutWrite,     stderrWrite, execReport,        ::getpid(),
                       maxFdToClose(),  addressSpaceLimit_ != 0, addressSpace};
  // The argument strings and paths are built above this line, so that the child has nothing left
  // to allocate. runChild() doesn't return, so the code below belongs to the parent.
  const pid_t child = ::fork();
  if (child == 0) runChild(plan);
  const int forkError = errno;
  ::close(devNull);
  if (child < 0) return fail(std::string("fork: ") + std::strerror(forkError));
  pid_ = child;
  return true;
}

bool ServerProcess::awaitExecReport(int execReport) {
  pollfd ready{execReport, POLLIN, 0};
  int polled;
  do {
    // Wakes both when a failure is written and when the pipe closes.
    polled = ::poll(&ready, 1, static_cast<int>(kStartLineTimeout.count()));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) {
    // Comes before fail(), since the wait inside kill() may set an error text of its own.
    kill();
    return fail("child did not exec within " + std::to_string(kStartLineTimeout.count()) + " ms");
  }
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(execReport, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;  // the report pipe closed on exec
  // The child is already on its way out. Collecting it here leaves no zombie and lets a later
  // spawn() pass its first check.
  waitForExit(kExitTimeout);
  if (got != static_cast<ssize_t>(sizeof failure)) return fail("child failed before exec");
  return fail(std::string("child could not ") + stepName(failure.step) + " (" + workDir_.string() +
              "): " + std::strerror(failure.error));
}

void ServerProcess::readLoop(int stdoutFd, int stderrFd) {
  char buffer[4096];
  // A pipe at end of file is polled no more: poll() skips negative descriptors.
  pollfd ready[2] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}};
  while (!stopReading_.load() && (ready[0].fd >= 0 || ready[1].fd >= 0)) {
    // The short timeout makes the loop look at stopReading_ at least every 50 ms while the child
    // is silent.
    const int polled = ::poll(ready, 2, static_cast<int>(kReaderPollInterval.count()));
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    if (polled < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, so data left in a closed pipe is still read until read()
      // returns 0.
      if (ready[i].fd < 0 || ready[i].revents == 0) continue;
      const ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        ready[i].fd = -1;
        continue;
      }
      // Done before the lock is taken, so a slow stderr doesn't hold up a thread that wants the
      // output.
      if (i == 1) copyToOwnErrors(buffer, static_cast<size_t>(got));
      std::lock_guard<std::mutex> lock(mutex_);
      (i == 0 ? output_ : errorOutput_).append(buffer, static_cast<size_t>(got));
      outputChanged_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Set on every way out of the loop, including a requested stop, so that waiters wake instead of
  // running into their timeout.
  outputEnded_ = true;
  outputChanged_.notify_all();
}

void ServerProcess::stopReader() {
  if (reader_.joinable()) {
    // A child that still runs may keep its pipes open, and waiting for their end would just use up
    // the full time.
    if (reaped_) {
      // The child is gone: let the reader drain what it wrote before dying.
      std::unique_lock<std::mutex> lock(mutex_);
      outputChanged_.wait_for(lock, kDrainAfterExit, [this] { return outputEnded_; });
    }
    // Cleared again after the join, or the next reader would stop at once.
    stopReading_ = true;
    reader_.join();
    stopReading_ = false;
  }
  // Closed after the join: a reader still polling could otherwise meet a reused descriptor number.
  for (int* fd : {&stdoutRead_, &stderrRead_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Locks the mutex through output() and errorOutput(), so a caller must not hold it.
std::string ServerProcess::describeExit() {
  const std::optional<int> status = waitForExit(milliseconds(0));
  std::string text = status ? "exited with status " + std::to_string(*status) : "is still running";
  return text + "; stdout so far:\n" + output() + "\nstderr so far:\n" + errorOutput();
}

bool ServerProcess::waitForStartLine(milliseconds timeout) {
  if (pid_ == 0) return fail("waitForStartLine: not spawned");
  bool found;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The end of output also ends the wait, so a child that dies early is reported without using
    // up the timeout.
    outputChanged_.wait_for(lock, timeout, [this] { return outputEnded_ || hasStartLine(output_); });
    found = hasStartLine(output_);
  }
  if (found) return true;
  return fail("no start line within " + std::to_string(timeout.count()) + " ms; child " + describeExit());
}

bool ServerProcess::waitForListeningPort(milliseconds timeout) {
  if (pid_ == 0 || reaped_) return fail("waitForListeningPort: no running child");
  const auto deadline = Clock::now() + timeout;
  for (milliseconds pause(1);; pause = pauseUntil(deadline, pause)) {
    // Searching comes before the clock is checked, so even a timeout of 0 gets one look.
    if (const int found = findListeningPort(pid_); found > 0) {
      port_ = found;
      return true;
    }
    if (waitForExit(milliseconds(0))) return fail("child ended before listening; " + describeExit());
    if (Clock::now() >= deadline) {
      return fail("no listening socket within " + std::to_string(timeout.count()) + " ms; child " + describeExit());
    }
  }
}

bool ServerProcess::start(milliseconds startLineTimeout, milliseconds listenTimeout) {
  // Stops at the first step that fails and keeps its reason. A child that was spawned but missed a
  // wait is left running, and spawn() refuses until it is killed or has been waited for.
  return spawn() && waitForStartLine(startLineTimeout) && waitForListeningPort(listenTimeout);
}

bool ServerProcess::restart() {
  kill();
  return start();
}

std::string ServerProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string ServerProcess::errorOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errorOutput_;
}

bool ServerProcess::waitForOutput(std::string_view needle, milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Searches the whole output since spawn(), so text that came before the call counts as well.
  const auto contains = [&] { return output_.find(needle) != std::string::npos; };
  outputChanged_.wait_for(lock, timeout, [&] { return outputEnded_ || contains(); });
  return contains();
}

std::optional<std::string> ServerProcess::readAllOutputUntilExit(milliseconds timeout) {
  if (pid_ == 0) {
    fail("readAllOutputUntilExit: not spawned");
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the end of both pipes and not for the exit itself; the exit status still has to come
  // from waitForExit().
  if (outputChanged_.wait_for(lock, timeout, [this] { return outputEnded_; })) return output_;
  lock.unlock();
  fail("stdout still open after " + std::to_string(timeout.count()) + " ms");
  return std::nullopt;
}

std::optional<int> ServerProcess::waitForExit(milliseconds timeout) {
  // Once the child is collected, the stored status is returned on each call; another waitpid()
  // would fail. Before a spawn it is empty.
  if (reaped_ || pid_ == 0) return exitStatus_;
  const auto deadline = Clock::now() + timeout;
  for (milliseconds pause(1);; pause = pauseUntil(deadline, pause)) {
    int status = 0;
    // Doesn't block, so the deadline stays in force, and a timeout of 0 is a single check.
    const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited == pid_) {
      reaped_ = true;
      exitStatus_ = decodeWaitStatus(status);
      return exitStatus_;
    }
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) {
      reaped_ = true;  // not ours to wait for any more: never signal this PID again
      fail(std::string("waitpid: ") + std::strerror(errno));
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

bool ServerProcess::isRunning() {
  if (pid_ == 0 || reaped_) return false;
  // Collects a child that has just ended, so that its status is ready after a false answer.
  waitForExit(milliseconds(0));
  return !reaped_;
}

bool ServerProcess::sendSignal(int signo) {
  // After collection the number may belong to another process. A child that has ended but isn't
  // collected keeps its number, so signalling it reaches nobody else.
  if (pid_ == 0 || reaped_) return false;
  return ::kill(pid_, signo) == 0;
}

void ServerProcess::kill() {
  if (pid_ != 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    // Waiting comes before stopReader(), which drains the last output when the child is marked as
    // collected.
    if (!waitForExit(kExitTimeout)) {
      std::fprintf(stderr, "ServerProcess: child %d did not end within %lld ms of SIGKILL\n",
                   static_cast<int>(pid_), static_cast<long long>(kExitTimeout.count()));
    }
  }
  // Outside the condition, because a child that ended by itself still leaves a reader to join and
  // pipes to close.
  stopReader();
}

}  // namespace corvane::testing
