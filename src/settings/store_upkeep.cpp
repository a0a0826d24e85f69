/*
 * Removes old conversations and then gives the freed space back, holding one mutex for the whole
 * run.
 */
#include "settings/store_upkeep.h"

#include <mutex>
#include <string>

#include "logger/logger.h"
#include "settings/settings.h"

namespace ovelo {

namespace {

std::mutex g_upkeep;

std::string megabytes(int64_t bytes) {
  // Adds half of 2^20 before the shift, which rounds to the nearest tenth: 1572864 bytes give 15
  // tenths, "1.5 MB".
  const int64_t tenths = (bytes * 10 + (1 << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace

Result<UpkeepOutcome> run_store_upkeep(Database& db) {
  std::lock_guard<std::mutex> one_at_a_time(g_upkeep);
  UpkeepOutcome outcome;
  const int64_t days = keep_reviews_days(db);
  OVELO_TRY(outcome.pruned, db.prune_conversations(days));
  // Has to follow the pruning, which is what leaves pages to free. If the pruning fails, this step
  // is not reached.
  OVELO_TRY(outcome.freed_bytes, db.free_space());
  if (outcome.pruned.reviews > 0 || outcome.pruned.messages > 0 || outcome.freed_bytes > 0) {
    log("INFO", "Store upkeep: removed the conversations of " +
                    std::to_string(outcome.pruned.reviews) + " reviews (" +
                    std::to_string(outcome.pruned.messages) + " messages) older than " +
                    std::to_string(days) + " days; " + megabytes(outcome.freed_bytes) +
                    " returned to the system");
  }
  return outcome;
}

}  // namespace ovelo
