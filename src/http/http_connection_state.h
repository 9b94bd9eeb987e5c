// The states of the service's connection and what moves it from one to the
// next: a pure machine, so that every transition can be checked from a
// table, and the books each state keeps the connection on.
#pragma once

#include <optional>

namespace corvane {

enum class HttpConnectionState {
  kIdle,         // between requests, nothing buffered: may be closed for a new client
  kReading,      // a request's head, or the next request among bytes already buffered
  kReadingBody,  // the head is read, the body is awaited from the client
  kContinuing,   // a 100 Continue is on its way to the client
  kAnswering,    // the request's handler runs, and its answer goes where the socket takes it at once
  kWriting,      // the rest of an answer is on its way, waiting for the client to take it
  kRefusing,     // the head budget refused the unfinished head: the read is cancelled, a 431 follows
  kClosed,
};

enum class HttpConnectionEvent {
  kBytesCame,        // the client sent bytes (or its end) to an idle connection
  kBodyAwaited,      // the head is read and its body is not all there
  kContinueNeeded,   // the head asks for 100 Continue
  kContinueSent,
  kRequestRead,      // the request is read whole, or its body is over the limit: its handler runs
  kRequestRefused,   // the request cannot be read (or its refused head's read has ended): a 4xx follows
  kHeadOverBudget,   // the head budget refused the unfinished head
  kFailed,           // an exception: a 500 where no answer is on its way yet
  kAnswerWaits,      // the socket did not take the whole answer at once
  kAnswerSent,       // the answer is sent and the connection carries another request
  kNothingBuffered,  // no byte of the next request has come yet
  kGiveWay,          // the held budget needs what the connection holds for its client
  kCloseIfIdle,      // a new client needs the connection's descriptor
  kEnded,            // the client left or failed, or an answer that closes the connection is sent
};

// The state event moves state to, or none when the event does not apply in it.
std::optional<HttpConnectionState> nextState(HttpConnectionState state, HttpConnectionEvent event);

// Whether a connection in state is on its thread's idle list.
bool onIdleList(HttpConnectionState state);
// Whether it may hold an unfinished head part (the request's head, or a
// chunk-size line or trailer of its body) on the head budget.
bool onHeadBudget(HttpConnectionState state);
// Whether it holds a finished head or an answer for its client, on the held budget.
bool onHeldBudget(HttpConnectionState state);

}  // namespace corvane
