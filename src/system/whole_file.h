// Whole files of the working directory: reading one, and replacing one atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Reads the whole regular file at path, following links, in bounded chunks
// until its end, whatever size the system reports (0 for files under /proc).
// Returns nullopt when it can't be opened or read (a directory, a link that
// leads nowhere), is no regular file (a device or a FIFO may never end), or
// holds more than maxBytes (a file under /proc may never end either); never
// holds more than maxBytes and one chunk.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes);

// Replaces the file at path, "./" and an entry of the working directory, by
// content atomically: a reader sees the old file or the new one, never a mix,
// and a kill leaves no partial file under that name. A new file gets mode
// 0600; a replaced one keeps the 0777 bits of the file it replaces. Returns
// false when nothing was written.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view content);

// Removes the regular files among names, entries of the working directory,
// that a replacement killed between naming its temporary file and renaming it
// left behind; nothing else is touched.
void removeLeftoverTemporaryFiles(const std::vector<std::string>& names);

}  // namespace corvane
