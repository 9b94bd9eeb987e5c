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
  // A head of a new wait is booked anew, even at the same size: the budget
  // may have refused the last one meanwhile.
  if (bytes == headBytes_ && (bytes == 0 || headWait_ == wait_)) return;
  headBytes_ = bytes;
  headWait_ = wait_;
  heads_.update(this, bytes, wait_, holder_);
}

void ConnectionBooks::holdWhileWaiting(std::size_t ownBytes, const std::vector<BodyPiece>& pieces) {
  waiting_ = true;
  held_.hold(this, ownBytes, pieces, wait_, holder_);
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
  idle_.enter(idlePlace_, holder_, wait_, IdleConnections::Clock::now());
}

void ConnectionBooks::leaveIdle() {
  if (!onIdleList_) return;
  onIdleList_ = false;
  idle_.leave(idlePlace_);
}

}  // namespace corvane
