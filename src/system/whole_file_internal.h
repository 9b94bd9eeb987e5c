// The file writer's ways of replacing a file, named so that a test can run each.
#pragma once

#include <string>
#include <string_view>

#include "system/whole_file.h"

namespace corvane {

enum class Replacement {
  // An unnamed file, complete before it is linked into place; falls back to
  // the named temporary where unnamed files or /proc are not offered.
  kUnnamedFile,
  // A named temporary file, renamed over the path once written.
  kNamedTemporary,
};

// replaceFile, the chosen way.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view content, Replacement way);

}  // namespace corvane
