// A connection's figures on the shared books, sent only when they change.
#include "http/connection_books.h"

namespace corvane {

// Each call does nothing when the connection is not on that book, so destruction works from any
// state, including after headRefused has zeroed the figure.
ConnectionBooks::~ConnectionBooks() {
  holdHead(0);
  stopWaiting();
  leaveIdle();
}

void ConnectionBooks::holdHead(std::size_t bytes) {
  if (bytes == headBytes_) return;
  headBytes_ = bytes;
  heads_.update(this, bytes, holder_);
}

// May be called again while already waiting: the held budget replaces the earlier entry, which
// also makes this connection the most recent to wait.
void ConnectionBooks::holdWhileWaiting(std::size_t ownBytes, const std::vector<BodyPiece>& pieces) {
  waiting_ = true;
  held_.hold(this, ownBytes, pieces, holder_);
}

void ConnectionBooks::progressed() {
  if (waiting_) held_.progressed(this);
}

void ConnectionBooks::stopWaiting() {
  if (!waiting_) return;
  waiting_ = false;
  held_.release(this);
}

void ConnectionBooks::enterIdle() {
  onIdleList_ = true;
  idle_.enter(idlePlace_, holder_, IdleConnections::Clock::now());
}

void ConnectionBooks::leaveIdle() {
  if (!onIdleList_) return;
  onIdleList_ = false;
  idle_.leave(idlePlace_);
}

}  // namespace corvane
