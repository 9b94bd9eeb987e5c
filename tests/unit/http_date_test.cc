// The Date header's IMF-fixdate form.
#include "http/http_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace corvane {
namespace {

// Checks the date text for fixed seconds since 1970, among them a leap day and the last second of
// a year, then the current date against the clock.
TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    long long seconds;
    const char* text;
  };
  const Case cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    // The form is 29 characters with no terminating zero, so the strings are built with an
    // explicit length.
    char text[29];
    formatHttpDate(c.seconds, text);
    EXPECT_EQ(std::string(text, sizeof text), c.text) << c.seconds;
  }
}

TEST(HttpDate, CurrentDateIsNow) {
  const long long before = std::time(nullptr);
  const std::string date(httpDate());
  const long long after = std::time(nullptr);
  char low[29], high[29];
  formatHttpDate(before, low);
  formatHttpDate(after, high);
  // The second may change between the readings, so either one may match.
  EXPECT_TRUE(date == std::string(low, 29) || date == std::string(high, 29)) << date;
}

}  // namespace
}  // namespace corvane
