// The start-up scan: every coin file of the working directory loaded into the market's coins.
#pragma once

#include <cstddef>

#include "coins/coin.h"

namespace corvane {

// Entries per scanning thread: a smaller directory is read on one thread.
constexpr std::size_t kNamesPerScanThread = 4096;

// Loads the coin file of every entry of the working directory that loadCoin
// reads, keyed by file name, after removing the temporary files that an
// interrupted dumpCoin left behind; prints one failure line per unreadable entry.
// Reads on one thread per kNamesPerScanThread such entries, at most threadLimit
// (fewer when no more can start). Throws std::bad_alloc when memory runs out.
[[nodiscard]] CoinMap scanCoinFiles(std::size_t threadLimit);

// As above, on at most as many threads as the machine runs at once, and at most 8.
[[nodiscard]] CoinMap scanCoinFiles();

}  // namespace corvane
