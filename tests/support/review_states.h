// Setting a review's status directly, for tests that need a review in a given state without
// running it. The application changes statuses only through its review lifecycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"

namespace ovelo::testing {

// Whatever the review's status was, it becomes `status` (with `error` when given).
inline Status set_review_status(Database& db, int64_t review_id, const std::string& status,
                                const std::optional<std::string>& error = std::nullopt) {
  Result<bool> changed = db.transition_review(
      review_id, {"queued", "in_progress", "completed", "failed", "cancelled"}, status, error);
  if (!changed) return changed.take_error();
  return Status{};
}

// queued → in_progress, as the queue claims a review; true when it was queued.
inline Result<bool> claim(Database& db, int64_t review_id) {
  return db.transition_review(review_id, {"queued"}, "in_progress");
}

}  // namespace ovelo::testing
