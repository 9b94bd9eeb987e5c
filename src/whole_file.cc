// Whole files of the working directory: reading one, and replacing one atomically.
#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "secrets.h"
#include "whole_file_internal.h"

namespace corvane {
namespace {

[[nodiscard]] bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Permission bits for the replacement of path: those of the file it replaces.
std::optional<mode_t> existingMode(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 07777;
}

// Longer than six bytes, so the start-up scan never reads a leftover one.
std::string temporaryPath() { return "./.coin-" + randomHex(8) + ".tmp"; }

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
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = writeAll(fd, content);
  if (written) {
    if (const std::optional<mode_t> mode = existingMode(path)) written = ::fchmod(fd, *mode) == 0;
  }
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

[[nodiscard]] bool replaceThroughUnnamedFile(const std::string& path, std::string_view content) {
  // An unnamed file is complete before it gets a name: a kill leaves nothing behind.
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return replaceThroughNamedTemporary(path, content);
  bool linked = writeAll(fd, content) &&
                (linkUnnamedFile(fd, path) || (errno == EEXIST && replaceWithUnnamedFile(fd, path)));
  linked = ::close(fd) == 0 && linked;
  // Naming an unnamed file needs /proc; without it a named temporary file still works.
  return linked || replaceThroughNamedTemporary(path, content);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  // O_NONBLOCK: a FIFO among the entries must not stall start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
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

}  // namespace corvane
