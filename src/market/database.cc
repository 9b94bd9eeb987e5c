// The market store, its making at start-up and the turns of its coin files.
#include "market/database.h"

#include "coins/coin_file.h"
#include "coins/coin_scan.h"

namespace corvane {

Database initDatabase() { return Database(scanCoinFiles()); }

CoinFileTurns::Turn Database::takeFileTurn(std::string_view name) {
  if (!isCoinFileName(name)) return {};
  return fileTurns_.take(name);
}

}  // namespace corvane
