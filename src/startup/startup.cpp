#include "startup/startup.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "logger/logger.h"

namespace ovelo {

Result<DatabasePtr> open_store() {
  std::string path = store_path();
  {
    // A folder that cannot be made shows up as the open's error just below.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  }
  auto db = Database::open(path);
  if (!db) return make_error("Failed to initialize database: " + db.error());
  return db;
}

void recover_stuck_reviews(Database& db) {
  auto ids = db.fail_in_progress_reviews();
  if (!ids) {
    log("ERROR", "Failed to recover reviews left in progress: " + ids.error());
    return;
  }
  for (int64_t id : *ids) {
    log("WARN", "Review " + std::to_string(id) +
                    " was still in progress at start-up, marked failed");
  }
}

}  // namespace ovelo
