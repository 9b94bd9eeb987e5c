// A connection's places on the books it shares with the others: its
// unfinished head on the head budget, what it holds while it waits on its
// client on the held budget, and its entry on its thread's idle list, each
// booked with the number of the wait it belongs to.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "http/connection_actions.h"
#include "http/head_budget.h"
#include "http/held_budget.h"
#include "http/idle_connections.h"
#include "http/request_response.h"

namespace corvane {

// Touches the shared books only when the connection's figures change (or,
// for an unfinished head, its wait), since every thread shares them. Leaves
// every book when destroyed.
class ConnectionBooks {
 public:
  ConnectionBooks(HeadBudget& heads, HeldBudget& held, IdleConnections& idle)
      : heads_(heads), held_(held), idle_(idle) {}
  ~ConnectionBooks();
  ConnectionBooks(const ConnectionBooks&) = delete;
  ConnectionBooks& operator=(const ConnectionBooks&) = delete;

  // What the books may ask of the connection; set once, before any other call.
  void setHolder(std::weak_ptr<const ConnectionActions> holder) { holder_ = std::move(holder); }

  // The connection's state changed: a new wait begins, and what is booked from now on belongs to it.
  void beginWait() { ++wait_; }
  // The wait the connection is in.
  Wait wait() const { return wait_; }

  // The bytes the connection holds for an unfinished head (0: none).
  void holdHead(std::size_t bytes);
  // The head budget took the connection off its books: the next figure is sent whatever it is.
  void headRefused() { headBytes_ = kUnknown; }

  // The connection now waits on its client, holding ownBytes and pieces.
  void holdWhileWaiting(std::size_t ownBytes, const std::vector<BodyPiece>& pieces);
  // Its client took or sent bytes.
  void progressed();
  // It waits no more (or the held budget took it off its books).
  void stopWaiting();

  // Between requests with nothing buffered: the connection may be closed for a new client.
  void enterIdle();
  void leaveIdle();

 private:
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  HeadBudget& heads_;
  HeldBudget& held_;
  IdleConnections& idle_;
  std::weak_ptr<const ConnectionActions> holder_;
  Wait wait_ = 0;
  std::size_t headBytes_ = 0;  // on the head budget, as last sent
  Wait headWait_ = 0;          // the wait they were sent in
  bool waiting_ = false;
  bool onIdleList_ = false;
  IdleConnections::Place idlePlace_;
};

}  // namespace corvane
