// A fixture that runs each test in a fresh working directory of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::test {

namespace fs = std::filesystem;

// Runs a test inside a fresh directory "work" of its own temporary directory,
// so that a write that escapes the working directory shows up beside it.
class WorkingDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    savedDirectory_ = cwd;
    std::string pattern = (fs::temp_directory_path() / "unit_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "work");
    ASSERT_EQ(::chdir((root_ / "work").c_str()), 0);
  }

  void TearDown() override {
    if (!savedDirectory_.empty()) {
      EXPECT_EQ(::chdir(savedDirectory_.c_str()), 0);
    }
    if (!root_.empty()) {
      std::error_code ignored;
      fs::remove_all(root_, ignored);
    }
  }

  // Names in a directory, in ascending byte order.
  static std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::vector<std::string> workEntries() { return entriesOf("."); }
  std::vector<std::string> rootEntries() const { return entriesOf(root_); }

  static void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(file.good()) << path;
  }

  static std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static mode_t permissionsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  fs::path root_;

 private:
  std::string savedDirectory_;
};

// Sets the file-creation mask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace corvane::test
