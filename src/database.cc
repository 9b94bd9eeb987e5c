// The market store and its making at start-up.
#include "database.h"

namespace corvane {

Database initDatabase() { return Database(scanCoinFiles()); }

}  // namespace corvane
