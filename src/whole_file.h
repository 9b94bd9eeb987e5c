// Whole files of the working directory: reading one, and replacing one atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Reads the whole file at path without blocking on a FIFO. Returns nullopt
// when it can't be opened or read (a directory, a link that leads nowhere).
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path);

// Replaces the file at path, "./" and an entry of the working directory, by
// content atomically: a reader sees the old file or the new one, never a mix,
// and a kill leaves no partial file under that name. A new file gets 0644
// under the creation mask; a replaced one keeps its permission bits. Returns
// false when nothing was written.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view content);

}  // namespace corvane
