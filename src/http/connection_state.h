// The states of a connection of either server (the service's and the
// board's) and what moves it from one to the next: a pure machine, so that
// every transition can be checked from a table, and the books each state
// keeps the connection on.
#pragma once

#include <optional>

namespace corvane {

enum class ConnectionState {
  kIdle,         // between requests, nothing buffered (the service)
  kReading,      // a request's head, or the next request among bytes already buffered
  kReadingBody,  // the head is read, the body is awaited from the client
  kContinuing,   // a 100 Continue is on its way to the client
  kHandling,     // the request is read or refused: its answer is made (on the board, perhaps after the market)
                 // and, on the service, written where the socket takes it at once
  kWriting,      // an answer, or what the socket did not take at once, waits for the client to take it
  kRefusing,     // the head budget refused the unfinished head: the read is cancelled, a 431 follows
  kDraining,     // the answer said close: the client's last bytes are read until it closes (the board)
  kStreaming,    // the connection went to the event streams for good (the board)
  kClosed,
};

enum class ConnectionEvent {
  kBytesCame,          // the client sent bytes (or its end) to an idle connection
  kBodyAwaited,        // the head is read and its body is not all there
  kContinueNeeded,     // the head asks for 100 Continue
  kContinueSent,
  kRequestComplete,    // the request is read whole, or its body is over the limit
  kRequestRefused,     // the request cannot be read, or its head was refused: a 4xx follows
  kHeadOverBudget,     // the head budget refused the unfinished head
  kFailed,             // an exception: a 500 where no answer is on its way yet
  kAnswerWaits,        // the answer (what the socket did not take at once) waits for the client
  kAnswerSent,         // the answer is sent and the connection carries another request
  kAnswerSentClosing,  // the answer is sent and said close: the client's last bytes are drained
  kNothingBuffered,    // no byte of the next request has come yet
  kStreamOpened,
  kGiveWay,            // the books need it closed: held memory over budget, or (the board) a new client
  kCloseIfIdle,        // a new client needs the descriptor of this idle connection (the service)
  kEnded,              // the client left or failed, a deadline passed, or a closing answer is sent
};

// The state event moves state to, or none when the event does not apply in it.
std::optional<ConnectionState> nextState(ConnectionState state, ConnectionEvent event);

// Whether a connection in state is on the service's idle list: with no
// time-outs, only a connection between requests is closed for a new client.
bool onIdleList(ConnectionState state);
// Whether it waits on its client: the board, under its time-outs, may close
// any such connection for a new client.
bool waitsOnClient(ConnectionState state);
// Whether it may hold an unfinished head part (the request's head, or a
// chunk-size line or trailer of its body) on the head budget.
bool onHeadBudget(ConnectionState state);
// Whether it holds a finished head or an answer for its client, on the held budget.
bool onHeldBudget(ConnectionState state);

}  // namespace corvane
