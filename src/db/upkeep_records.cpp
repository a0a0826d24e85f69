/*
 * Ties the members of the two upkeep structs to their JSON names; the unnamed pointer parameter
 * only selects the overload, so its value is never read.
 */
#include "db/upkeep_records.h"

namespace ovelo {

const Record<PruneOutcome>& record_of(const PruneOutcome*) {
  // Built on the first call, which the language makes thread-safe, and kept afterwards, so the
  // returned reference stays valid.
  static const Record<PruneOutcome> record(
      "PruneOutcome", "The reviews whose conversation went, and the messages deleted.",
      field("reviews", &PruneOutcome::reviews), field("messages", &PruneOutcome::messages));
  return record;
}

const Record<StoreFigures>& record_of(const StoreFigures*) {
  // The record's name differs from the struct's. Names and member pointers are paired by hand:
  // swapping two int64_t members would still compile.
  static const Record<StoreFigures> record(
      "StorageFigures", "The store as Settings → Storage shows it.",
      field("size_bytes", &StoreFigures::size_bytes).doc("The file with its write-ahead log."),
      field("free_bytes", &StoreFigures::free_bytes)
          .doc("Free pages that \"Free space now\" gives back to the system."),
      field("reviews", &StoreFigures::reviews), field("messages", &StoreFigures::messages),
      field("oldest_review", &StoreFigures::oldest_review)
          .doc("When the oldest review whose conversation is kept was made (UTC), or null."),
      field("schema_version", &StoreFigures::schema_version),
      field("store_path", &StoreFigures::store_path).doc("The store's file."));
  return record;
}

}  // namespace ovelo
