#include "startup/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "base/text.h"
#include "claude/resolved_findings.h"
#include "claude/review_life.h"
#include "claude/reviewer_process.h"
#include "logger/logger.h"
#include "poller/poller.h"

namespace ovelo {

Result<DatabasePtr> open_store() {
  std::string path = store_path();
  {
    // A folder that cannot be made shows up as the open's error just below.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  }
  // Long migrations tell their progress in the log.
  auto db = Database::open(path, [](const std::string& line) { log("INFO", line); });
  // A store this build must not touch is refused in its own words.
  if (!db && db.error_kind() == ErrorKind::InvalidArgument) return db.take_error();
  if (!db) return make_error("Failed to initialize database: " + db.error());
  return db;
}

void recover_stuck_reviews(Database& db) {
  (void)recover_reviews_at_start(db);
  if (Result<size_t> moved = move_legacy_resolved_findings(db); !moved)
    log("ERROR", "Failed to move resolved findings to their pull requests: " + moved.error());
}

Status lock_data_folder() {
  const std::string folder = data_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string path = folder + "/lock";
  // Never closed: the lock goes with the process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return make_error("Cannot open " + path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    std::string holder;
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n > 0) holder = trim(std::string(buffer, static_cast<size_t>(n)));
    ::close(fd);
    if (error == EWOULDBLOCK)
      return make_error("Ovelo is already running (pid " + (holder.empty() ? "?" : holder) + ")");
    return make_error("Cannot lock " + path + ": " + std::strerror(error));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return {};
}

void stop_core(AppHandle& app, Database& db) {
  // Reviews still waiting stay "queued" for the next start.
  close_review_queue();
  if (auto active = db.active_reviews(); active) {
    for (const Review& review : *active)
      if (review.status == "in_progress") (void)cancel_review(app, db, review.id, kStoppedQuit);
  }
  // Follow-ups, and any reviewer left, end with the process.
  (void)stop_all_runs(std::chrono::seconds(5));
}

Result<DatabasePtr> take_data_folder() {
  OVELO_CHECK(lock_data_folder());
  return open_store();
}

}  // namespace ovelo
