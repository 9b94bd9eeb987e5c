// The market store, its making at start-up and the order of its coin files.
#include "market/database.h"

#include "coins/coin_file.h"
#include "coins/coin_store.h"

namespace corvane {

Database initDatabase() { return Database(scanCoinFiles()); }

CoinFileOrder::Turn Database::takeFileTurn(std::string_view name) {
  if (!isCoinFileName(name)) return {};
  return fileOrder_.take(name);
}

}  // namespace corvane
