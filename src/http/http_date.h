// The Date header's value: the current time in IMF-fixdate form.
#pragma once

#include <string_view>

namespace corvane {

// The current time as "Sun, 06 Nov 1994 08:49:37 GMT", formatted at most once
// a second on each thread; valid until this thread's next call.
std::string_view httpDate();

// The IMF-fixdate form of unixSeconds, written into out.
void formatHttpDate(long long unixSeconds, char (&out)[29]);

}  // namespace corvane
