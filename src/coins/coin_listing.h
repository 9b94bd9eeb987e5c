// The coin listing: a copy of the public view of every coin, taken under the
// database lock, and its JSON form, written from the copy after the lock is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coins/coin_order.h"
#include "coins/coin.h"
#include "http/request_response.h"

namespace corvane {

// A listing shares the text of every run that has not changed since a listing
// wrote it, and copies the views of the others. After the lock it writes the
// texts of the copied runs, and offers them back to the order for the next listings.
class CoinListing {
 public:
  // Replaces the copy with one of the order: the current text of each run
  // that keeps one, and otherwise a block copy of the run's views with a copy
  // of each key or Abrv too long to be held in a view. Allocates only when its
  // buffers have to grow.
  void copyFrom(const CoinOrder& order);

  // The same for the entries of a map, in key order.
  void copyFrom(const CoinMap& coins);

  // Makes room for a market of that many coins; called before taking the lock.
  void reserveFor(std::size_t coins);

  // Writes the text of each run whose views were copied; tells whether there was any.
  [[nodiscard]] bool writeRunTexts();

  // Offers the texts written by writeRunTexts to the order the copy was taken
  // from, unchanged in shape since (called under the lock the copy was taken under).
  void offerTextsTo(CoinOrder& order);

  // Appends the listing document (without its newline): one member per coin,
  // named by its key in key order, holding Abrv, Value, Amount and Timestamp.
  void appendJson(std::string& out) const;

  // Bytes of the run texts the listing holds.
  std::size_t textBytes() const;

  // Makes the answer's body the listing document and its newline, with the
  // run texts as shared pieces rather than copies. After writeRunTexts.
  void shareJson(Response& response) const;

  // Lets go of every text the listing holds; called after the lock is released.
  void releaseTexts();

  // Bytes the copy holds, beyond the texts it shares.
  std::size_t capacityBytes() const;

  // Frees the buffers.
  void release();

 private:
  // The part of the copy that shows one run.
  struct Segment {
    RunText text;                    // the run's text, shared or written here; none until written
    std::size_t viewCount = 0;       // the run's views copied, when its text was not shared: its text is then written here
    std::size_t longTextCount = 0;   // how many of the copied texts are theirs
    std::size_t runIndex = 0;
    std::uint64_t version = 0;
  };

  // Reads the copied keys and Abrvs too long for their views, in order.
  class LongTexts;

  void appendMembers(std::string& out, const CoinView* views, std::size_t count, LongTexts& longTexts) const;

  std::vector<Segment> segments_;
  std::unique_ptr<CoinView[]> views_;  // a plain buffer: the copy is block copies, with no checks per coin
  std::size_t viewCount_ = 0;
  std::size_t viewCapacity_ = 0;
  // The keys and Abrvs not held in their views, in view order, key before Abrv.
  std::string longTexts_;
  std::vector<std::size_t> longTextSizes_;
  // The texts the order handed back for an offer, to be freed after the lock.
  std::vector<RunText> handedBack_;
};

}  // namespace corvane
