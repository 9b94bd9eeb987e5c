// The states of a board connection and what moves it from one to the next:
// a pure machine, so that every transition can be checked from a table, and
// the books each state keeps the connection on.
#pragma once

#include <optional>

namespace corvane::board {

enum class ConnectionState {
  kReading,      // a request's head (or the next request), waiting on the client
  kReadingBody,  // the head is read, the body is awaited from the client
  kContinuing,   // a 100 Continue is on its way to the client
  kHandling,     // the board answers the request (perhaps after the market)
  kWriting,      // an answer is on its way, waiting for the client to take it
  kDraining,     // the answer said close: the client's last bytes are read until it closes
  kStreaming,    // the connection went to the event streams
  kClosed,
};

enum class ConnectionEvent {
  kBodyAwaited,       // the head is read and its body is not all there
  kContinueNeeded,    // the head asks for 100 Continue
  kContinueSent,
  kRequestComplete,   // the request is read whole
  kAnswerReady,       // an answer is made: the handler's, or a refusal of what could not be read
  kAnswerSentKeepAlive,
  kAnswerSentClosing,
  kStreamOpened,
  kHeadRefused,  // the head budget refused the unfinished head: a 431 follows
  kGiveWay,      // the held budget or a new client needs this connection to close
  kEnded,        // the client closed or failed, a deadline passed, or the board failed
};

// The state event moves state to, or none when the event does not apply in
// it: a request from the books that found the connection doing something
// else by the time it ran is ignored.
std::optional<ConnectionState> nextState(ConnectionState state, ConnectionEvent event);

// Whether a connection in state waits on its client: it is on the list that
// a new client's descriptor may be reclaimed from.
bool waitsOnClient(ConnectionState state);

// Whether it holds a finished head or an answer for its client, on the held budget.
bool holdsForClient(ConnectionState state);

}  // namespace corvane::board
