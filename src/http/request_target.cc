// The request target: its query split off, its path decoded and made canonical.
#include "http/request_target.h"

#include <vector>

#include "text/ascii_case.h"
#include "text/percent_encoding.h"

namespace corvane {
namespace {

// Drops "scheme://authority" from an absolute-form target; a target that
// names no path then asks for "/".
std::string_view stripAbsoluteForm(std::string_view target, bool& absolute) {
  absolute = false;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!startsWithIgnoringAsciiCase(target, scheme)) continue;
    absolute = true;
    const std::size_t pathStart = target.find_first_of("/?", scheme.size());
    return pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
  }
  return target;
}

// "%" and "?" are not listed, so encoded they cannot be read back as an escape or as the start of
// a query.
bool isUnescapedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

RequestTarget splitRequestTarget(std::string_view target) {
  bool absolute = false;
  target = stripAbsoluteForm(target, absolute);
  const std::size_t question = target.find('?');
  // Without a "?", question is npos and substr takes the whole target.
  RequestTarget parts{target.substr(0, question), std::string_view()};
  if (question != std::string_view::npos) parts.rawQuery = target.substr(question + 1);
  // An empty target that was not absolute stays empty, and dispatchRequest answers it with 400.
  if (absolute && parts.rawPath.empty()) parts.rawPath = "/";
  return parts;
}

std::optional<std::string> decodePath(std::string_view rawPath) { return percentDecode(rawPath, PlusSign::kKept); }

std::string canonicalPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // At the root there is nothing to drop: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string canonical;
  canonical.reserve(path.size() + 1);
  for (const std::string_view segment : segments) {
    canonical.push_back('/');
    canonical.append(segment);
  }
  // "/a/b/.." ends in a dot and gives "/a", while "/a/b/../" gives "/a/".
  if (canonical.empty() || (!path.empty() && path.back() == '/')) canonical.push_back('/');
  return canonical;
}

// Must accept whatever canonicalPath returns, or a redirect would lead to another redirect.
bool isCanonicalPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    // An empty segment is a doubled slash, unless it is the one after a trailing slash.
    if ((segment.empty() && end != path.size()) || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string encodePath(std::string_view path) {
  // Sized exactly: a long path's Location is three times its length, and
  // growing by doubling would hold four.
  std::size_t size = 0;
  for (const char c : path) size += isUnescapedInPath(static_cast<unsigned char>(c)) ? 1 : 3;
  std::string encoded;
  encoded.reserve(size);
  appendPercentEncoded(encoded, path, isUnescapedInPath);
  return encoded;
}

}  // namespace corvane
