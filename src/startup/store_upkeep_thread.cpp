#include <chrono>
#include <thread>

#include "logger/logger.h"
#include "settings/store_upkeep.h"
#include "startup/startup.h"

namespace ovelo {

bool start_store_upkeep(DatabasePtr db) {
  try {
    // Upkeep thread: runs for the life of the process, never joined.
    std::thread([db] {
      for (;;) {
        try {
          if (auto done = run_store_upkeep(*db); !done)
            log("ERROR", "Store upkeep failed: " + done.error());
        } catch (...) {
          // Nothing in one upkeep stops the next.
        }
        std::this_thread::sleep_for(std::chrono::hours(24));
      }
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ovelo
