// The owned descriptor: closed once, by its last owner.
#include "system/file_descriptor.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <utility>

namespace corvane {
namespace {

// Follows descriptors through moves, closes and assignments, and asks the system whether the
// number is still open, since fcntl fails on a closed one. The answer holds only while nothing
// else opens a file in between, because a freed number can be given out again.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesOnceByItsLastOwner) {
  // Declared outside the block so that the number can still be tested after all three owners are
  // destroyed.
  int fd = -1;
  {
    FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid());
    fd = first.get();
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    FileDescriptor third;
    third = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(third.get(), fd);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

TEST(FileDescriptor, CloseReportsItsOutcomeAndLeavesNothingOwned) {
  FileDescriptor file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Saved first, because the object no longer holds the number after close.
  const int fd = file.get();
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.valid());
  EXPECT_FALSE(isOpen(fd));
  EXPECT_TRUE(file.close());  // nothing left to close
  FileDescriptor failedOpen(::open("/nonexistent/file", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failedOpen.valid());
  EXPECT_TRUE(failedOpen.close());
}

TEST(FileDescriptor, AssigningClosesWhatItHeld) {
  FileDescriptor held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int replaced = held.get();
  held = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_NE(held.get(), replaced);  // opened while the first was still held
  EXPECT_FALSE(isOpen(replaced));
  EXPECT_TRUE(held.valid());
}

}  // namespace
}  // namespace corvane
