// The shared listing: pages that ask while a listing is on its way share it;
// a page that asks afterwards starts a new one.
#include "shared_listing.h"

#include <gtest/gtest.h>

#include "fake_market.h"

namespace corvane::board {
namespace {

using testing::FakeMarket;
using testing::runUntil;

// The three calls are made before the context runs, so no answer can arrive between them and they
// all wait for the same request.
TEST(SharedListing, PagesThatAskTogetherShareOneRequest) {
  boost::asio::io_context context;
  const std::string body = "{\"ABC\":{\"Abrv\":\"ABC\",\"Value\":1,\"Amount\":2,\"Timestamp\":3}}\n";
  FakeMarket market(context, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // Locals are destroyed in reverse order: the listing goes before the client it was built on, and
  // the context goes last.
  MarketClient client(context.get_executor(), market.address());
  SharedListing listing(client);

  std::vector<std::string> answers;
  for (int page = 0; page < 3; ++page) {
    listing.fetch([&answers](RelayAnswer answer) { answers.push_back(answer.body); });
  }
  runUntil(context, [&answers] { return answers.size() == 3; });
  EXPECT_EQ(answers, std::vector<std::string>(3, body));
  // Three answers from one request are the proof of sharing; equal bodies alone would not show it,
  // since the fake market sends the same reply each time.
  EXPECT_EQ(market.requests().size(), 1u);

  listing.fetch([&answers](RelayAnswer answer) { answers.push_back(answer.body); });
  runUntil(context, [&answers] { return answers.size() == 4; });
  EXPECT_EQ(answers.back(), body);
  EXPECT_EQ(market.requests().size(), 2u) << "a page that asks after the answer gets a fresh listing";
}

// The second fetch is made while the first answer is being handed out. It must not join the
// request that has just ended, or the page would get an old listing or wait for an answer already
// given. Two requests for two answers show that it started its own.
TEST(SharedListing, APageThatAsksFromItsHandlerGetsTheNextListing) {
  boost::asio::io_context context;
  FakeMarket market(context, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{}\n");
  MarketClient client(context.get_executor(), market.address());
  SharedListing listing(client);
  int answered = 0;
  listing.fetch([&](RelayAnswer) {
    ++answered;
    listing.fetch([&](RelayAnswer) { ++answered; });
  });
  runUntil(context, [&answered] { return answered == 2; });
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(market.requests().size(), 2u);
}

// Both pages wait on one attempt that cannot connect. Each must still be called, with status 502,
// because a page left out would wait without end.
TEST(SharedListing, AFailureReachesEveryWaitingPage) {
  boost::asio::io_context context;
  testing::RefusingPort down(context);
  MarketClient client(context.get_executor(), down.address());
  SharedListing listing(client);
  std::vector<unsigned> statuses;
  for (int page = 0; page < 2; ++page) {
    listing.fetch([&statuses](RelayAnswer answer) { statuses.push_back(answer.status); });
  }
  runUntil(context, [&statuses] { return statuses.size() == 2; });
  EXPECT_EQ(statuses, (std::vector<unsigned>{502, 502}));
}

}  // namespace
}  // namespace corvane::board
