// Runs the service binary as a child process and finds the loopback port it listens on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {

// Bounds generous enough for sanitizer builds on a loaded 2-core machine.
inline constexpr std::chrono::milliseconds kStartLineTimeout{20000};
inline constexpr std::chrono::milliseconds kListenTimeout{20000};
inline constexpr std::chrono::milliseconds kExitTimeout{20000};

// The line the service prints, just before it starts listening, is
// kStartLinePrefix + <port argument as read> + kStartLineSuffix.
inline constexpr std::string_view kStartLinePrefix = "Starting server now on port ";
inline constexpr std::string_view kStartLineSuffix = "...\n";

// Path of the binary under test: the environment variable CORVANE_COIN_BINARY
// when set and non-empty, else the compile definition CORVANE_COIN_BINARY (a
// string literal) of the including target, else "" (spawn() then fails with a
// message saying how to set it). Inline so the test target's definition counts.
inline std::string serviceBinary() {
  if (const char* fromEnv = std::getenv("CORVANE_COIN_BINARY"); fromEnv && *fromEnv) return fromEnv;
#ifdef CORVANE_COIN_BINARY
  return CORVANE_COIN_BINARY;
#else
  return {};
#endif
}

// One run of the service, started in `workDir` with `args` (after argv[0]).
// stdout and stderr are captured through pipes by a background reader, and
// stderr is copied on to the test's stderr as it comes; stdin is /dev/null. Signals only its own child, by PID, and
// only until that child has been reaped. The child gets SIGKILL when the thread
// that spawned it exits (PR_SET_PDEATHSIG), so spawn from the test's main
// thread. Not copyable or movable (hold it in std::optional/unique_ptr).
// Methods are for one controlling thread; output() may be called from any.
class ServerProcess {
 public:
  ServerProcess(std::filesystem::path workDir, std::vector<std::string> args = {"0"},
                std::string binary = serviceBinary());
  // Kills (SIGKILL) and reaps the child if still running; stops the reader.
  ~ServerProcess();

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs the next spawn()s under an address-space limit (RLIMIT_AS) of bytes,
  // set in the child before exec; 0 for none.
  void limitAddressSpace(std::uint64_t bytes) { addressSpaceLimit_ = bytes; }

  // Forks and execs the binary; returns once exec succeeded (true) or failed
  // (false, see error()). Fails if a previous child has not been reaped yet.
  // Clears output, port and exit status of any previous run.
  bool spawn();

  // Waits until the start line has been read from stdout. False (see error())
  // on timeout or when stdout closed first.
  bool waitForStartLine(std::chrono::milliseconds timeout = kStartLineTimeout);

  // Polls /proc/<pid>/fd and /proc/<pid>/net/tcp{6,} until one of the child's
  // sockets is in LISTEN state, then records its port. False (see error()) on
  // timeout or when the child exits first.
  bool waitForListeningPort(std::chrono::milliseconds timeout = kListenTimeout);

  // spawn() && waitForStartLine() && waitForListeningPort().
  bool start(std::chrono::milliseconds startLineTimeout = kStartLineTimeout,
             std::chrono::milliseconds listenTimeout = kListenTimeout);

  // kill() then start() again with the same directory, arguments and binary.
  // With port "0" the new port usually differs; read port() again.
  bool restart();

  // Port found by waitForListeningPort(); 0 before that.
  int port() const { return port_; }
  // PID of the current or last child; 0 before spawn().
  pid_t pid() const { return pid_; }
  const std::filesystem::path& workDir() const { return workDir_; }
  // Why the last failing call failed; empty when none has failed.
  const std::string& error() const { return error_; }

  // Exact bytes read from the child's stdout so far.
  std::string output() const;
  // Exact bytes read from the child's stderr so far.
  std::string errorOutput() const;

  // Waits until output() contains `needle`; false on timeout or when stdout
  // closed without it.
  bool waitForOutput(std::string_view needle, std::chrono::milliseconds timeout = kStartLineTimeout);

  // Waits until the child's stdout and stderr reach end of file (normally:
  // the child exited) and returns all of stdout; nullopt on timeout. Does not reap.
  std::optional<std::string> readAllOutputUntilExit(std::chrono::milliseconds timeout = kExitTimeout);

  // Waits (bounded) for the child to end and reaps it. Returns its exit code
  // (0..255), or minus the signal number that killed it (e.g. -SIGKILL);
  // nullopt on timeout or if never spawned. Repeated calls return the same.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kExitTimeout);

  // True while the child has been spawned and not yet ended (reaps if ended).
  bool isRunning();

  // Sends `signo` to the child if it has not been reaped yet; false otherwise.
  bool sendSignal(int signo);

  // SIGKILL the child if not reaped yet, then reap it (bounded) and drain
  // its remaining stdout. Safe to call repeatedly.
  void kill();

 private:
  bool fail(std::string message);
  bool execChild(int stdoutWrite, int stderrWrite, int execReport);
  bool awaitExecReport(int execReport);
  void readLoop(int stdoutFd, int stderrFd);
  void stopReader();
  std::string describeExit();

  const std::filesystem::path workDir_;
  const std::vector<std::string> args_;
  const std::string binary_;

  pid_t pid_ = 0;
  bool reaped_ = false;
  std::optional<int> exitStatus_;
  int port_ = 0;
  std::string error_;
  std::uint64_t addressSpaceLimit_ = 0;

  int stdoutRead_ = -1;
  int stderrRead_ = -1;
  std::thread reader_;
  std::atomic<bool> stopReading_{false};
  mutable std::mutex mutex_;
  std::condition_variable outputChanged_;
  std::string output_;     // guarded by mutex_
  std::string errorOutput_;  // guarded by mutex_
  bool outputEnded_ = false;  // guarded by mutex_: both pipes at end of file
};

}  // namespace corvane::testing
