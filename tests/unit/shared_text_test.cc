// The shared text: copies share one block, outlive the original's
// replacement, and are counted right across threads.
#include "text/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane {
namespace {

TEST(SharedText, CopiesShareTheBytesAndOutliveAReplacement) {
  SharedText original(std::string(100000, 'm'));
  const SharedText copy = original;
  EXPECT_EQ(copy.view().data(), original.view().data());
  original.assign("new");
  EXPECT_EQ(original, "new");
  EXPECT_EQ(copy.view(), std::string(100000, 'm'));
}

TEST(SharedText, HoldsAnyBytes) {
  const std::string bytes("a\0b\xFF\n", 5);
  const SharedText text(bytes);
  EXPECT_EQ(text.size(), 5u);
  EXPECT_EQ(text.view(), bytes);
  EXPECT_TRUE(SharedText().empty());
  EXPECT_TRUE(SharedText("").empty());
  EXPECT_EQ(SharedText().view(), "");
}

TEST(SharedText, AssignmentsToItselfAndMovesKeepTheText) {
  SharedText text("kept");
  SharedText& same = text;
  text = same;
  EXPECT_EQ(text, "kept");
  text = std::move(same);
  EXPECT_EQ(text, "kept");
  SharedText moved(std::move(text));
  EXPECT_EQ(moved, "kept");
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  SharedText other("other");
  other = moved;
  moved = SharedText();
  EXPECT_EQ(other, "kept");
  EXPECT_TRUE(moved.empty());
}

TEST(SharedText, CopiesMadeAndDroppedOnManyThreads) {
  std::vector<std::thread> threads;
  {
    const SharedText text(std::string(64, 'x'));
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([own = text] {
        for (int i = 0; i < 20000; ++i) {
          const SharedText copy = own;
          ASSERT_EQ(copy.view(), std::string(64, 'x'));
        }
      });
    }
  }  // the original goes while the threads run: the last owner may be any of them
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace corvane
