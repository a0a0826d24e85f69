// What the store's upkeep reports: a pruning's outcome and the store's figures on disk. Sent
// to the user interface as JSON objects with the same member names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/shape.h"

namespace ovelo {

// What a pruning removed: the reviews whose conversation went (their rows stay) and the
// messages deleted; the longest single hold of the store's lock it took.
struct PruneOutcome {
  int64_t reviews = 0;
  int64_t messages = 0;
  double longest_hold_ms = 0;
};

// The store as the Storage settings show it.
struct StoreFigures {
  int64_t size_bytes = 0;  // the file with its write-ahead log
  int64_t free_bytes = 0;  // pages that "Free space now" gives back to the system
  int64_t reviews = 0;
  int64_t messages = 0;
  // When the oldest review whose conversation is kept was made; nothing without one.
  std::optional<std::string> oldest_review;
  int64_t schema_version = 0;
  std::string store_path;  // the file
};

// Their wire forms (to_json, base/shape.h); a pruning's longest hold stays in the core.
const Record<PruneOutcome>& record_of(const PruneOutcome*);
const Record<StoreFigures>& record_of(const StoreFigures*);

}  // namespace ovelo
