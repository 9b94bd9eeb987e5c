// The poll's own thread: an io_context of its own with a market client on
// it, the market and its history as the poll keeps them, and the poll's work
// in steps of a few milliseconds, so that the thread answers the serving
// thread's questions (a history, the "market" event) between them and stops
// at once when asked.
#include "poll_thread.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

namespace corvane::board {

namespace asio = boost::asio;

namespace {

// How long one step of work may run before the thread turns to what else
// is queued, a stop among it.
constexpr auto kStep = std::chrono::milliseconds(2);

}  // namespace

PollThread::PollThread(const MarketClient& market, PollSettings settings, PollOutlets outlets)
    : keepRunning_(context_.get_executor()), market_(context_.get_executor(), market.market(), market.limits()),
      settings_(settings), outlets_(std::move(outlets)), timer_(context_),
      memory_(settings.history, context_.get_executor()) {}

PollThread::~PollThread() { stop(); }

void PollThread::start() {
  asio::post(context_, [this] { poll(); });
  thread_ = std::thread([this] { context_.run(); });
}

void PollThread::stop() {
  memory_.bytes.close();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

void PollThread::askMarketEvent() {
  asio::post(context_, [this] {
    auto writing = std::make_shared<MarketEventWriting>(memory_, outlets_);
    addJob([writing](PollClock::time_point until) { return writing->step(until); });
  });
}

// Between two steps the history is whole for each coin, if not yet for every coin of the poll.
void PollThread::askHistory(std::uint64_t id, std::string key) {
  asio::post(context_, [this, id, key = std::move(key)] {
    outlets_.history(id, historyJson(key, memory_.history.points(key)));
  });
}

void PollThread::poll() {
  pollStart_ = PollClock::now();
  market_.fetch("/list_coins", [this](RelayAnswer answer) { onAnswer(std::move(answer)); });
}

void PollThread::onAnswer(RelayAnswer answer) {
  const auto answered = PollClock::now();
  auto intake = std::make_shared<ListingIntake>(memory_, outlets_, std::move(answer), boardNowMs());
  addJob([this, intake, answered](PollClock::time_point until) {
    if (!intake->step(until)) return false;
    pollAgain(answered);
    return true;
  });
}

// A listing whose work took longer than the interval is followed by a rest
// as long, so that the poll takes at most about half of a core.
void PollThread::pollAgain(PollClock::time_point answered) {
  const auto now = PollClock::now();
  timer_.expires_at(std::max(pollStart_ + settings_.interval, now + (now - answered)));
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) poll();
  });
}

void PollThread::addJob(Job job) {
  jobs_.push_back(std::move(job));
  if (jobs_.size() == 1) asio::post(context_, [this] { runStep(); });
}

// Each step is a handler of its own: what was queued meanwhile runs before the next.
void PollThread::runStep() {
  if (jobs_.front()(PollClock::now() + kStep)) jobs_.pop_front();
  if (!jobs_.empty()) asio::post(context_, [this] { runStep(); });
}

}  // namespace corvane::board
