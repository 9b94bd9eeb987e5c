// The Date header's value in IMF-fixdate form, cached per thread for a second.
#include "http/http_date.h"

#include <ctime>

namespace corvane {
namespace {

// Fills the field from its last character back, so unused leading places become '0': 7 in width 2
// gives "07". Digits beyond width are dropped, and value must not be negative.
void putDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

void formatHttpDate(long long unixSeconds, char (&out)[29]) {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char* at = out;
  // Names are packed three letters each and tm_wday counts from Sunday as 0, so day 3 starts at
  // offset 9, "Wed".
  for (int i = 0; i < 3; ++i) *at++ = kDays[utc.tm_wday * 3 + i];
  *at++ = ',';
  *at++ = ' ';
  putDigits(at, utc.tm_mday, 2);
  at += 2;
  *at++ = ' ';
  for (int i = 0; i < 3; ++i) *at++ = kMonths[utc.tm_mon * 3 + i];
  *at++ = ' ';
  putDigits(at, (utc.tm_year + 1900) % 10000, 4);
  at += 4;
  *at++ = ' ';
  putDigits(at, utc.tm_hour, 2);
  at[2] = ':';
  putDigits(at + 3, utc.tm_min, 2);
  at[5] = ':';
  putDigits(at + 6, utc.tm_sec, 2);
  at += 8;
  // These four characters bring the total to exactly 29, which leaves no room for a terminating
  // null.
  for (const char c : {' ', 'G', 'M', 'T'}) *at++ = c;
}

std::string_view httpDate() {
  thread_local long long formattedSecond = -1;
  thread_local char text[29];
  const long long now = static_cast<long long>(std::time(nullptr));
  // Compares for inequality, so a clock set back also reformats.
  if (now != formattedSecond) {
    formatHttpDate(now, text);
    formattedSecond = now;
  }
  return std::string_view(text, sizeof text);
}

}  // namespace corvane
