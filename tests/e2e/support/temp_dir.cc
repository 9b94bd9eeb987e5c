/*
 * Reads, writes and lists files by their exact bytes, and manages one mkdtemp directory per owner
 * object on top of those helpers. Members resolve a relative name against the owner's path and
 * pass the result on. The path also marks ownership: a move leaves it empty in the source, and
 * removal returns at once when it is empty.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDirTemplate = "corvane_e2e_XXXXXX";

}  // namespace

bool writeFileBytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // create_directories returns false for a directory that already exists, so the error code, not
  // the return value, tells whether it failed.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer first, so a late write error, such as a full disk, still shows in
  // the result below.
  out.close();
  return static_cast<bool>(out);
}

std::optional<std::string> readFileBytes(const fs::path& path) {
  // Reading a directory throws from inside the stream; one may stand at a
  // shared path such as the temp directory's "x".
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::vector<std::string> listEntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("TempDir: no system temp directory: " + ec.message());
  std::string pattern = (base / kDirTemplate).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("TempDir: mkdtemp(" + pattern + ") failed: " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() { removeNow(); }

// A moved-from path has an unspecified value; exchange empties it so that two owners don't remove
// the same directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    removeNow();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

fs::path TempDir::file(std::string_view relative) const {
  // Appending an empty path would add a trailing separator, so an empty name gives the directory's
  // own path.
  return relative.empty() ? path_ : path_ / fs::path(relative);
}

bool TempDir::writeFile(std::string_view relative, std::string_view bytes) const {
  return writeFileBytes(file(relative), bytes);
}

std::optional<std::string> TempDir::readFile(std::string_view relative) const {
  return readFileBytes(file(relative));
}

std::vector<std::string> TempDir::entryNames(std::string_view relative) const {
  return listEntryNames(file(relative));
}

void TempDir::removeNow() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests may have made entries unreadable; restore access so removal succeeds.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // Runs before the iterator descends into the directory. is_directory follows links, so
    // symlinks are skipped to leave their targets' permissions alone.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace corvane::testing
