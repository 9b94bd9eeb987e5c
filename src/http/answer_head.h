// An answer's status line and header fields, as sent before its body, and
// the facts of its request they depend on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/request_response.h"

namespace corvane {

// What the answer to the request being served depends on besides its
// handler's response: made anew when a request starts, so that nothing of
// one request reaches the answer to the next.
struct RequestFacts {
  unsigned version = 11;     // the answer's HTTP version
  bool keepAlive = false;    // another request may follow the answer
  bool headRequest = false;  // HEAD: the answer's head goes without its body
};

struct AnswerHead {
  unsigned version;     // of the request: 10 answers HTTP/1.0, any other HTTP/1.1
  int status;
  std::string_view reason;
  std::string_view date;  // the Date field's value
  const HeaderFields& fields;
  std::size_t bodySize;  // the Content-Length, also for an answer to HEAD
  bool keepAlive;
  // The body runs until the connection closes (an event stream): no
  // Content-Length, and the connection closes after it.
  bool untilClose = false;
};

// Writes the head into out, replacing what it held: the status line, Date,
// the handler's fields in order, Content-Length (unless the body runs until
// the connection closes), then Connection where the version's default is
// not what happens (close for 1.1, keep-alive for 1.0).
void writeAnswerHead(const AnswerHead& head, std::string& out);

}  // namespace corvane
