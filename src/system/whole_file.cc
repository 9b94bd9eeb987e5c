// Whole files of the working directory: reading one, and replacing one atomically.
#include "system/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/file_descriptor.h"
#include "system/secrets.h"
#include "system/whole_file_internal.h"
#include "text/hex.h"

namespace corvane {
namespace {

// Coin files hold the coins' signatures, their access tokens: for the service's user only.
constexpr mode_t kNewFileMode = 0600;

[[nodiscard]] bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// True when fd, after any links were followed by open, is a regular file.
bool isRegularFile(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Permission bits for the replacement of path: the read, write and execute
// bits of the file it replaces. Set-user-ID, set-group-ID and sticky bits are
// dropped: the replacement belongs to the service's user.
std::optional<mode_t> existingMode(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 0777;
}

constexpr std::string_view kTemporaryPrefix = ".coin-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomBytes = 8;

// Longer than six bytes, so the start-up scan never reads a leftover one.
std::string temporaryPath() {
  return "./" + std::string(kTemporaryPrefix) + randomHex(kTemporaryRandomBytes) + std::string(kTemporarySuffix);
}

// True only for a name of the exact form temporaryPath() makes.
bool isTemporaryName(std::string_view name) {
  constexpr std::size_t kDigits = 2 * kTemporaryRandomBytes;
  if (name.size() != kTemporaryPrefix.size() + kDigits + kTemporarySuffix.size()) return false;
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  return isLowercaseHex(name.substr(kTemporaryPrefix.size(), kDigits));
}

// Gives the unnamed file fd the name path; fails with EEXIST when path exists.
[[nodiscard]] bool linkUnnamedFile(int fd, const std::string& path) {
  // Linking the descriptor itself is quicker but not allowed to every user;
  // its name under /proc works for any owner of the descriptor.
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Replaces path by the unnamed file fd, keeping the permission bits of the file it replaces.
[[nodiscard]] bool replaceWithUnnamedFile(int fd, const std::string& path) {
  if (const std::optional<mode_t> mode = existingMode(path)) {
    if (::fchmod(fd, *mode) != 0) return false;
  }
  const std::string temporary = temporaryPath();
  if (!linkUnnamedFile(fd, temporary)) return false;
  if (::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// Where unnamed files are not offered: write a named temporary file, then rename it over path.
[[nodiscard]] bool replaceThroughNamedTemporary(const std::string& path, std::string_view content) {
  const std::string temporary = temporaryPath();
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
  if (!file.valid()) return false;
  bool written = writeAll(file.get(), content);
  if (written) {
    if (const std::optional<mode_t> mode = existingMode(path)) written = ::fchmod(file.get(), *mode) == 0;
  }
  written = file.close() && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

[[nodiscard]] bool replaceThroughUnnamedFile(const std::string& path, std::string_view content) {
  // An unnamed file is complete before it gets a name: a kill leaves nothing behind.
  FileDescriptor file(::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode));
  if (!file.valid()) return replaceThroughNamedTemporary(path, content);
  const int fd = file.get();
  bool linked = writeAll(fd, content) &&
                (linkUnnamedFile(fd, path) || (errno == EEXIST && replaceWithUnnamedFile(fd, path)));
  linked = file.close() && linked;
  // Naming an unnamed file needs /proc; without it a named temporary file still works.
  return linked || replaceThroughNamedTemporary(path, content);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. The type is tested
  // on the open descriptor, so nothing can swap the file in between.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid() || !isRegularFile(file.get())) return std::nullopt;
  // The reported size is not trusted: files under /proc report 0 and hold
  // more, and a file can grow while it is read. Reading stops at its end or
  // once it has passed maxBytes.
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    if (static_cast<std::size_t>(got) > maxBytes - content.size()) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

bool replaceFile(const std::string& path, std::string_view content, Replacement way) {
  switch (way) {
    case Replacement::kUnnamedFile: return replaceThroughUnnamedFile(path, content);
    case Replacement::kNamedTemporary: return replaceThroughNamedTemporary(path, content);
  }
  return false;
}

bool replaceFile(const std::string& path, std::string_view content) {
  return replaceFile(path, content, Replacement::kUnnamedFile);
}

void removeLeftoverTemporaryFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!isTemporaryName(name)) continue;
    const std::string path = "./" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

}  // namespace corvane
