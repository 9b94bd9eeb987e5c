#include "coin_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "decimal.h"

namespace corvane {
namespace {

constexpr std::size_t kMinFileNameLength = 3;
constexpr std::size_t kMaxFileNameLength = 6;
constexpr char kReadFailureLine[] = "[!] Failed to read a file!\n";
// A coin file holds the coin's signature, its access token: for the service's user only.
constexpr mode_t kNewCoinFileMode = 0600;

std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kHexDigits[bytes[i] >> 4]);
    hex.push_back(kHexDigits[bytes[i] & 0xF]);
  }
  return hex;
}

std::string randomHex(std::size_t byteCount) {
  unsigned char bytes[16] = {};
  byteCount = std::min(byteCount, sizeof bytes);
  if (RAND_bytes(bytes, static_cast<int>(byteCount)) != 1) {
    // The secure source failing is no reason to hand out a guessable token.
    std::abort();
  }
  return hexOf(bytes, byteCount);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// True when fd, after any links were followed by open, is a regular file.
bool isRegularFile(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Reads a whole regular file. Returns nullopt when it can't be opened or read,
// or is no regular file: a device or a FIFO may never end, and must not stall start-up.
std::optional<std::string> readWholeFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. The type is tested
  // on the open descriptor, so nothing can swap the file in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (!isRegularFile(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// Permission bits for the replacement of path: the read, write and execute
// bits of the file it replaces. Set-user-ID, set-group-ID and sticky bits are
// dropped: the replacement belongs to the service's user.
std::optional<mode_t> existingMode(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 0777;
}

constexpr std::string_view kTemporaryPrefix = ".coin-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomBytes = 8;

// Longer than six bytes, so the start-up scan never reads a leftover one.
std::string temporaryPath() {
  return "./" + std::string(kTemporaryPrefix) + randomHex(kTemporaryRandomBytes) + std::string(kTemporarySuffix);
}

// True only for a name of the exact form temporaryPath() makes.
bool isTemporaryName(std::string_view name) {
  constexpr std::size_t kDigits = 2 * kTemporaryRandomBytes;
  if (name.size() != kTemporaryPrefix.size() + kDigits + kTemporarySuffix.size()) return false;
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  const std::string_view digits = name.substr(kTemporaryPrefix.size(), kDigits);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the regular files among names that a write killed between naming its
// temporary file and renaming it left behind; nothing else is touched.
void removeLeftoverTemporaryFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!isTemporaryName(name)) continue;
    const std::string path = "./" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

// Gives the unnamed file fd the name path; fails with EEXIST when path exists.
bool linkUnnamedFile(int fd, const std::string& path) {
  // Linking the descriptor itself is quicker but not allowed to every user;
  // its name under /proc works for any owner of the descriptor.
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Replaces path by the unnamed file fd, keeping the permission bits of the file it replaces.
bool replaceWithUnnamedFile(int fd, const std::string& path) {
  if (const std::optional<mode_t> mode = existingMode(path)) {
    if (::fchmod(fd, *mode) != 0) return false;
  }
  const std::string temporary = temporaryPath();
  if (!linkUnnamedFile(fd, temporary)) return false;
  if (::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// Where unnamed files are not offered: write a named temporary file, then rename it over path.
bool replaceThroughNamedTemporary(const std::string& path, std::string_view content) {
  const std::string temporary = temporaryPath();
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewCoinFileMode);
  if (fd < 0) return false;
  bool written = writeAll(fd, content);
  if (written) {
    if (const std::optional<mode_t> mode = existingMode(path)) written = ::fchmod(fd, *mode) == 0;
  }
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

std::vector<std::string> sortedDirectoryEntries() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Entries of other lengths are passed over without being read.
bool isScannedName(std::string_view name) {
  return name.size() >= kMinFileNameLength && name.size() <= kMaxFileNameLength && isCoinFileName(name);
}

void printReadFailure() { std::fwrite(kReadFailureLine, 1, sizeof kReadFailureLine - 1, stdout); }

constexpr std::size_t kNamesPerScanThread = 4096;
constexpr std::size_t kMaxScanThreads = 8;

std::size_t scanThreadCount() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxScanThreads);
}

struct ScanResult {
  CoinMap coins;
  std::size_t readFailures = 0;
};

// Reads and parses the coin file of one entry. Sets readFailed when the file
// could not be read at all, as opposed to read but not parsed.
std::optional<Coin> readCoinFile(std::string_view name, bool& readFailed) {
  readFailed = false;
  if (!isScannedName(name)) return std::nullopt;
  const std::optional<std::string> content = readWholeFile("./" + std::string(name));
  if (!content) {
    readFailed = true;
    return std::nullopt;
  }
  return parseCoinFile(*content);
}

// Reads and parses the coin files names[begin, end), which are in ascending order.
ScanResult scanNames(const std::vector<std::string>& names, std::size_t begin, std::size_t end) {
  ScanResult result;
  for (std::size_t i = begin; i < end; ++i) {
    bool readFailed = false;
    std::optional<Coin> coin = readCoinFile(names[i], readFailed);
    if (readFailed) ++result.readFailures;
    if (coin) result.coins.emplace_hint(result.coins.end(), names[i], std::move(*coin));
  }
  return result;
}

}  // namespace

void writeCoinJson(JsonWriter& json, const Coin& coin, SignatureView view) {
  json.beginObject();
  json.key("Abrv");
  json.string(coin.Abrv);
  json.key("Value");
  json.integer(coin.Value);
  json.key("Amount");
  json.integer(coin.Amount);
  json.key("Signature");
  json.string(view == SignatureView::kShown ? std::string_view(coin.Signature) : std::string_view());
  json.key("Timestamp");
  json.integer(coin.Timestamp);
  json.key("Metadata");
  json.string(coin.Metadata);
  json.endObject();
}

namespace {

// Writes "key":{public view} at out, which has room for the member's bound.
char* writeCoinInfoMember(char* out, std::string_view key, const Coin& coin) {
  const auto literal = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  out = writeJsonString(out, key);
  literal(":{\"Abrv\":");
  out = writeJsonString(out, coin.Abrv);
  literal(",\"Value\":");
  out = writeDecimal(out, coin.Value);
  literal(",\"Amount\":");
  out = writeDecimal(out, coin.Amount);
  literal(",\"Timestamp\":");
  out = writeDecimal(out, coin.Timestamp);
  *out++ = '}';
  return out;
}

}  // namespace

void appendListingJson(std::string& out, const CoinMap& coins) {
  // The most one member takes beyond its two texts: punctuation, names, numbers.
  constexpr std::size_t kMemberOverhead = 64 + 3 * kMaxDecimalSize;
  constexpr std::size_t kTypicalMemberSize = 80;
  // Members are written on the stack and appended, so the answer's buffer is
  // reserved once and never zero-filled.
  char member[512];
  out.reserve(out.size() + coins.size() * kTypicalMemberSize + 2);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, coin] : coins) {
    const std::size_t bound = 1 + maxJsonStringSize(key.size()) + maxJsonStringSize(coin.Abrv.size()) + kMemberOverhead;
    if (bound <= sizeof member) {
      char* end = member;
      if (!first) *end++ = ',';
      end = writeCoinInfoMember(end, key, coin);
      out.append(member, static_cast<std::size_t>(end - member));
    } else {
      if (!first) out.push_back(',');
      const std::size_t used = out.size();
      out.resize(used + bound);
      out.resize(static_cast<std::size_t>(writeCoinInfoMember(out.data() + used, key, coin) - out.data()));
    }
    first = false;
  }
  out.push_back('}');
}

bool signatureMatches(std::string_view given, std::string_view stored) {
  return given.size() == stored.size() && CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
}

std::string generateSignature() { return randomHex(8); }

Coin NewCoin(std::string_view abbreviation, std::string_view metadata, std::int64_t value, std::int64_t amount) {
  Coin coin;
  coin.Abrv.assign(abbreviation);
  coin.Metadata.assign(metadata.substr(0, kMaxStoredMetadata));
  coin.Signature = generateSignature();
  coin.Value = value;
  coin.Amount = amount;
  coin.Timestamp = static_cast<std::int64_t>(std::time(nullptr));
  return coin;
}

std::string coinFileContent(const Coin& coin) {
  std::string content;
  content.reserve(coin.Abrv.size() + coin.Signature.size() + kMaxStoredMetadata + 64);
  content += coin.Abrv;
  content.push_back('\n');
  appendDecimal(content, coin.Value);
  content.push_back('\n');
  appendDecimal(content, coin.Amount);
  content.push_back('\n');
  content += coin.Signature;
  content.push_back('\n');
  appendDecimal(content, coin.Timestamp);
  content.push_back('\n');
  content.append(std::string_view(coin.Metadata).substr(0, kMaxStoredMetadata));
  return content;
}

std::optional<Coin> parseCoinFile(std::string_view content) {
  std::string_view lines[6];
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      if (i < 5) return std::nullopt;
      lines[i] = content;
      break;
    }
    lines[i] = content.substr(0, end);
    content.remove_prefix(end + 1);
  }
  const std::optional<std::int64_t> timestamp = parseStrictInt64(lines[4]);
  if (!timestamp) return std::nullopt;
  Coin coin;
  coin.Abrv.assign(lines[0]);
  coin.Value = parseLenientInt32(lines[1]);
  coin.Amount = parseLenientInt32(lines[2]);
  coin.Signature.assign(lines[3]);
  coin.Timestamp = *timestamp;
  coin.Metadata.assign(lines[5].substr(0, kMaxStoredMetadata));
  return coin;
}

bool isCoinFileName(std::string_view name) {
  // A line feed would shift the lines of the file written under the name, and
  // its first line would then name another coin's file.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\n") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool dumpCoin(const Coin& coin) {
  if (!isCoinFileName(coin.Abrv)) return false;
  const std::string path = "./" + coin.Abrv;
  const std::string content = coinFileContent(coin);
  // An unnamed file is complete before it gets a name: a kill leaves nothing behind.
  const int fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewCoinFileMode);
  if (fd < 0) return replaceThroughNamedTemporary(path, content);
  bool linked = writeAll(fd, content) &&
                (linkUnnamedFile(fd, path) || (errno == EEXIST && replaceWithUnnamedFile(fd, path)));
  linked = ::close(fd) == 0 && linked;
  // Naming an unnamed file needs /proc; without it a named temporary file still works.
  return linked || replaceThroughNamedTemporary(path, content);
}

bool removeCoinFile(std::string_view name) {
  if (!isCoinFileName(name)) return false;
  return ::unlink(("./" + std::string(name)).c_str()) == 0;
}

std::optional<Coin> loadCoin(std::string_view name) {
  bool readFailed = false;
  std::optional<Coin> coin = readCoinFile(name, readFailed);
  if (readFailed) printReadFailure();
  return coin;
}

CoinMap scanCoinFiles() {
  std::vector<std::string> names = sortedDirectoryEntries();
  removeLeftoverTemporaryFiles(names);
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return !isScannedName(name); }),
              names.end());
  // Reading is independent per file, so a large market is read by several
  // threads; each fills its own map over a contiguous range of names.
  const std::size_t workers = std::min(scanThreadCount(), std::max<std::size_t>(1, names.size() / kNamesPerScanThread));
  std::vector<ScanResult> results(workers);
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&names, &results, w, workers] {
      const std::size_t begin = names.size() * w / workers;
      const std::size_t end = names.size() * (w + 1) / workers;
      results[w] = scanNames(names, begin, end);
    });
  }
  for (std::thread& thread : threads) thread.join();
  CoinMap coins;
  for (ScanResult& result : results) {
    for (std::size_t i = 0; i < result.readFailures; ++i) printReadFailure();
    coins.merge(result.coins);
  }
  return coins;
}

}  // namespace corvane
