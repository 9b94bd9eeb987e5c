// The request target: splitting off the query, decoding the path, and the
// canonical form that non-canonical paths are redirected to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct RequestTarget {
  std::string_view rawPath;   // as sent, before decoding
  std::string_view rawQuery;  // everything after the first "?"
};

// Splits a request target at its first "?". An absolute-form target
// ("http://host/path") is reduced to its path.
RequestTarget splitRequestTarget(std::string_view target);

// Percent-decodes a path ("+" stays "+"). Returns nullopt for a bad escape.
std::optional<std::string> decodePath(std::string_view rawPath);

// The canonical form of a decoded path that starts with "/": doubled slashes
// folded, "." and ".." segments resolved, a trailing slash kept.
std::string canonicalPath(std::string_view path);

// True when path is already in canonical form (the common case, checked
// without building anything).
bool isCanonicalPath(std::string_view path);

// Percent-encodes a decoded path for a Location header.
std::string encodePath(std::string_view path);

}  // namespace corvane
