// A connection's books: its figures on the shared budgets and idle list,
// each with the wait it belongs to, and nothing left on them by a refusal.
#include "http/connection_books.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvane {
namespace {

// The actions asked of a connection, with the wait each named.
struct Asked {
  std::vector<Wait> refusals, givenWay, closed;
  ConnectionActions actions{[this](Wait wait) { refusals.push_back(wait); },
                            [this](Wait wait) { givenWay.push_back(wait); },
                            [this](Wait wait) { closed.push_back(wait); }};
};

struct BooksTest : ::testing::Test {
  HeadBudget heads{100};
  HeldBudget held{100};
  IdleConnections idle;
  std::shared_ptr<Asked> asked = std::make_shared<Asked>();
  ConnectionBooks books{heads, held, idle};

  BooksTest() { books.setHolder(std::shared_ptr<const ConnectionActions>(asked, &asked->actions)); }
};

TEST_F(BooksTest, EachBookNamesTheWaitItWasTakenIn) {
  books.beginWait();
  books.enterIdle();
  EXPECT_TRUE(idle.closeOldest());
  books.leaveIdle();
  books.beginWait();
  books.holdWhileWaiting(60, {});
  held.hold(&held, 60, {}, 0, {});  // another's, newer: this one has waited longest
  books.stopWaiting();
  books.beginWait();
  books.holdHead(101);
  EXPECT_EQ(asked->closed, std::vector<Wait>{1});
  EXPECT_EQ(asked->givenWay, std::vector<Wait>{2});
  EXPECT_EQ(asked->refusals, std::vector<Wait>{3});
}

TEST_F(BooksTest, AHeadOfTheSameSizeInANewWaitIsBookedAnew) {
  books.holdHead(60);
  heads.update(&heads, 50, 0, {});  // 110: this head, the largest, is refused
  heads.update(&heads, 0, 0, {});
  ASSERT_EQ(asked->refusals.size(), 1u);
  ASSERT_EQ(heads.total(), 0u);
  books.beginWait();  // the refusal found the connection in another wait: it did nothing
  books.holdHead(60);  // the next request's head, as large
  EXPECT_EQ(heads.total(), 60u);
  books.holdHead(0);
  EXPECT_EQ(heads.total(), 0u);
}

// The budget refuses a head, and the connection books it again before the
// refusal reaches it: once refused, nothing of it stays on the books.
TEST_F(BooksTest, ARefusedHeadBookedAgainMeanwhileLeavesTheBooks) {
  books.holdHead(60);
  heads.update(&heads, 50, 0, {});  // refused
  heads.update(&heads, 0, 0, {});
  books.holdHead(70);  // more of the same head came meanwhile
  ASSERT_EQ(heads.total(), 70u);
  books.headRefused();  // the refusal reaches the connection
  books.holdHead(0);    // which answers 431
  EXPECT_EQ(heads.total(), 0u);
}

}  // namespace
}  // namespace corvane
