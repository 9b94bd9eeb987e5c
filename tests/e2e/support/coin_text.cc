#include "support/coin_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "support/market_fixture.h"

namespace corvane::testing {

std::string coinFile(const CoinText& coin) {
  return coin.abrv + "\n" + std::to_string(coin.value) + "\n" + std::to_string(coin.amount) + "\n" +
         coin.signature + "\n" + std::to_string(coin.timestamp) + "\n" + coin.metadata;
}

bool writeCoinFiles(const std::filesystem::path& dir, int count, std::string_view prefix, int digits) {
  for (int i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%0*d", digits, i);
    const std::string name = std::string(prefix) + number;
    const std::string content = coinFile({name, 100 + i % 900, 1000000 - i, "0123456789abcdef", 1700000000 + i, "m"});
    // Plain calls rather than a stream: a hundred thousand files in a second or two.
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (::close(fd) != 0 || !written) return false;
  }
  return true;
}

std::string signatureOf(std::string_view answer) { return stringMember(answer, "Signature").value_or(""); }

bool isFreshSignature(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace corvane::testing
