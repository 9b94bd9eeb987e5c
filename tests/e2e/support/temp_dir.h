// Unique temporary directories and exact-byte file helpers for end-to-end tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// Writes exactly `bytes` to `path` (truncating it), creating missing parent
// directories. Returns false on any failure.
bool writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

// Returns the exact bytes of the file at `path`; nullopt when it cannot be
// opened or read.
std::optional<std::string> readFileBytes(const std::filesystem::path& path);

// Returns the sorted names (not paths) of the entries directly inside `dir`;
// empty when `dir` cannot be listed.
std::vector<std::string> listEntryNames(const std::filesystem::path& dir);

// Owns a fresh, uniquely named directory under the system temp directory and
// removes it with everything inside when destroyed. Move-only.
class TempDir {
 public:
  // Creates the directory; throws std::runtime_error when that fails.
  TempDir();
  // Removes the directory recursively; errors are ignored.
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  // Absolute path of the directory (empty after being moved from).
  const std::filesystem::path& path() const { return path_; }

  // path() / relative; `relative` may contain subdirectories ("a/b.txt").
  std::filesystem::path file(std::string_view relative) const;

  // writeFileBytes(file(relative), bytes).
  bool writeFile(std::string_view relative, std::string_view bytes) const;

  // readFileBytes(file(relative)).
  std::optional<std::string> readFile(std::string_view relative) const;

  // listEntryNames(file(relative)); by default lists the directory itself.
  std::vector<std::string> entryNames(std::string_view relative = {}) const;

 private:
  void removeNow() noexcept;

  std::filesystem::path path_;
};

}  // namespace corvane::testing
