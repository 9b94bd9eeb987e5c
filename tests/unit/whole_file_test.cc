// Whole files: reading one, and each way of replacing one atomically.
#include "whole_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "whole_file_internal.h"
#include "working_directory.h"

namespace corvane {

// Found by the test framework next to Replacement, to name each way in test lists.
void PrintTo(Replacement way, std::ostream* out) {
  *out << (way == Replacement::kUnnamedFile ? "unnamed file" : "named temporary");
}

namespace {

using namespace corvane::test;

// Every test runs each way, so the named temporary, which only machines
// without unnamed files or /proc would otherwise reach, is held to the same rules.
class ReplaceFileTest : public WorkingDirectoryTest, public testing::WithParamInterface<Replacement> {
 protected:
  static bool replace(const std::string& path, std::string_view content) {
    return replaceFile(path, content, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(EachWay, ReplaceFileTest,
                         testing::Values(Replacement::kUnnamedFile, Replacement::kNamedTemporary),
                         [](const testing::TestParamInfo<Replacement>& info) {
                           return info.param == Replacement::kUnnamedFile ? "UnnamedFile" : "NamedTemporary";
                         });

TEST_P(ReplaceFileTest, WritesANewFileAndNothingElse) {
  ASSERT_TRUE(replace("./ABC", "first\nsecond"));
  EXPECT_EQ(readFile("ABC"), "first\nsecond");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
  EXPECT_EQ(rootEntries(), std::vector<std::string>{"work"});
}

TEST_P(ReplaceFileTest, ReplacesTheWholeFile) {
  writeFile("ABC", std::string(5000, 'o'));
  ASSERT_TRUE(replace("./ABC", "new"));
  EXPECT_EQ(readFile("ABC"), "new");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
}

TEST_P(ReplaceFileTest, WritesEmptyAndLargeContent) {
  const std::string large(1 << 20, 'x');
  for (const std::string& content : {std::string(), large}) {
    SCOPED_TRACE(testing::Message() << content.size() << " bytes");
    ASSERT_TRUE(replace("./ABC", content));
    EXPECT_EQ(readFile("ABC"), content);
  }
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
}

TEST_P(ReplaceFileTest, NewFileGets0644UnderTheCreationMask) {
  struct Case {
    mode_t mask;
    mode_t permissions;
  };
  const Case cases[] = {{0, 0644}, {022, 0644}, {027, 0640}, {077, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.mask);
    std::error_code ignored;
    fs::remove("ABC", ignored);
    ScopedUmask mask(c.mask);
    ASSERT_TRUE(replace("./ABC", "m"));
    EXPECT_EQ(permissionsOf("ABC"), c.permissions);
  }
}

TEST_P(ReplaceFileTest, ReplacedFileKeepsItsPermissionBits) {
  for (const mode_t permissions : {0600, 0640, 0755, 0604}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << permissions);
    writeFile("ABC", "old");
    ASSERT_EQ(::chmod("ABC", permissions), 0);
    ASSERT_TRUE(replace("./ABC", "m"));
    EXPECT_EQ(permissionsOf("ABC"), permissions);
    EXPECT_EQ(readFile("ABC"), "m");
  }
}

TEST_P(ReplaceFileTest, FailsWithoutLeftoversWhenThePathIsADirectory) {
  fs::create_directory("ABC");
  writeFile("ABC/inside", "x");
  EXPECT_FALSE(replace("./ABC", "m"));
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
  EXPECT_EQ(entriesOf("ABC"), std::vector<std::string>{"inside"});
}

TEST_P(ReplaceFileTest, FailsWithoutLeftoversInADirectoryItMayNotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into any directory";
  writeFile("ABC", "old");
  ASSERT_EQ(::chmod(".", 0555), 0);
  const bool replaced = replace("./ABC", "new");
  ASSERT_EQ(::chmod(".", 0755), 0);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(readFile("ABC"), "old");
  EXPECT_EQ(workEntries(), std::vector<std::string>{"ABC"});
}

using ReadWholeFileTest = WorkingDirectoryTest;

TEST_F(ReadWholeFileTest, ReadsEveryByte) {
  const std::string content = std::string("a\0b\r\n", 5) + std::string(10000, 'z');
  writeFile("ABC", content);
  EXPECT_EQ(readWholeFile("./ABC"), content);
  writeFile("EMPTY", "");
  EXPECT_EQ(readWholeFile("./EMPTY"), "");
}

TEST_F(ReadWholeFileTest, FailsForWhatCannotBeRead) {
  fs::create_directory("DIR");
  fs::create_symlink("nowhere", "LNK");
  for (const char* path : {"./DIR", "./LNK", "./NOFILE"}) {
    EXPECT_FALSE(readWholeFile(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace corvane
