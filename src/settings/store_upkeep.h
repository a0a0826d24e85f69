// The store's upkeep as the user set it: the conversations of pull requests closed, merged or
// ignored for longer than "Keep review conversations" go, then the freed pages go back to the
// system. Safe to call from any thread; one upkeep runs at a time.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "db/database.h"

namespace ovelo {

struct UpkeepOutcome {
  PruneOutcome pruned;
  int64_t freed_bytes = 0;
};

// One upkeep, with a line in the log when it removed anything. A second caller waits for the
// upkeep under way, then runs its own.
Result<UpkeepOutcome> run_store_upkeep(Database& db);

}  // namespace ovelo
