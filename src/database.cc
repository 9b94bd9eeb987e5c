// The market store, its making at start-up and the order of its coin files.
#include "database.h"

#include "coin_file.h"

namespace corvane {

Database initDatabase() { return Database(scanCoinFiles()); }

CoinFileOrder::Turn Database::takeFileTurn(std::string_view name) {
  if (!isCoinFileName(name)) return {};
  return fileOrder_.take(name);
}

}  // namespace corvane
