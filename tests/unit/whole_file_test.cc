// Whole files: reading one, and each way of replacing one atomically.
#include "system/whole_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "system/whole_file_internal.h"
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

// Either way, a new file is for the service's user only and a replaced one
// keeps only the read, write and execute bits of the file it replaces.
TEST_P(ReplaceFileTest, SetsThePermissionBitsOfANewOrReplacedFile) {
  for (const mode_t creationMask : {0, 022, 077}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << creationMask);
    std::error_code ignored;
    fs::remove("NEW", ignored);
    ScopedUmask mask(creationMask);
    ASSERT_TRUE(replace("./NEW", "m"));
    EXPECT_EQ(permissionsOf("NEW"), 0600u);
  }
  for (const mode_t before : {0604, 0755, 04755, 07777}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << before);
    writeFile("OLD", "old");
    ASSERT_EQ(::chmod("OLD", before), 0);
    ASSERT_TRUE(replace("./OLD", "m"));
    EXPECT_EQ(permissionsOf("OLD"), before & 0777);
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
  EXPECT_EQ(readWholeFile("./ABC", content.size()), content);
  writeFile("EMPTY", "");
  EXPECT_EQ(readWholeFile("./EMPTY", 0), "");
}

// Files under /proc report a size of 0: one is read to its end, and an
// endless one until the limit, not until memory runs out.
TEST_F(ReadWholeFileTest, ReadsFilesThatReportNoSizeToTheirEndOrTheLimit) {
  constexpr std::size_t kLimit = 1 << 20;
  const std::optional<std::string> maps = readWholeFile("/proc/self/maps", kLimit);
  ASSERT_TRUE(maps.has_value());
  EXPECT_GT(maps->size(), 0u);
  EXPECT_EQ(maps->back(), '\n');
  EXPECT_EQ(readWholeFile("/proc/self/pagemap", kLimit), std::nullopt);
}

}  // namespace
}  // namespace corvane
