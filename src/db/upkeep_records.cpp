#include "db/upkeep_records.h"

namespace ovelo {

Json to_json(const PruneOutcome& outcome) {
  Json out = Json::object();
  out["reviews"] = outcome.reviews;
  out["messages"] = outcome.messages;
  return out;
}

Json to_json(const StoreFigures& figures) {
  Json out = Json::object();
  out["size_bytes"] = figures.size_bytes;
  out["free_bytes"] = figures.free_bytes;
  out["reviews"] = figures.reviews;
  out["messages"] = figures.messages;
  out["oldest_review"] = figures.oldest_review ? Json(*figures.oldest_review) : Json(nullptr);
  out["schema_version"] = figures.schema_version;
  out["store_path"] = figures.store_path;
  return out;
}

}  // namespace ovelo
