// The answer head, sized once for the most it can take and written in place.
#include "http/answer_head.h"

#include <cstdint>
#include <cstring>

#include "text/decimal.h"

namespace corvane {
namespace {

// The head's own texts beyond the reason, the date, the fields and two numbers.
constexpr std::size_t kFixedHeadBytes = 96;

std::size_t mostBytes(const AnswerHead& head) {
  std::size_t most = kFixedHeadBytes + head.reason.size() + head.date.size() + 2 * kMaxDecimalSize;
  for (const auto& [name, value] : head.fields) most += name.size() + value.size() + 4;
  return most;
}

}  // namespace

void writeAnswerHead(const AnswerHead& head, std::string& out) {
  out.resize(mostBytes(head));
  char* at = out.data();
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  put(head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  at = writeDecimal(at, head.status);
  put(" ");
  put(head.reason);
  put("\r\nDate: ");
  put(head.date);
  put("\r\n");
  for (const auto& [name, value] : head.fields) {
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  }
  if (!head.untilClose) {
    put("Content-Length: ");
    at = writeDecimal(at, static_cast<std::int64_t>(head.bodySize));
    put("\r\n");
  }
  if (!head.keepAlive || head.untilClose) {
    put("Connection: close\r\n");
  } else if (head.version == 10) {
    put("Connection: keep-alive\r\n");
  }
  put("\r\n");
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace corvane
