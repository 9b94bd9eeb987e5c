// The start-up banner.
#pragma once

#include <string_view>

namespace corvane {

// The banner text: 36 lines, beginning with an empty line, its last line
// without a newline of its own.
std::string_view bannerText();

}  // namespace corvane
