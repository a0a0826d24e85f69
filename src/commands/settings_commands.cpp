// Settings commands: every known setting with its current value, and changing one.
#include "base/events.h"
#include "platform/executable.h"
#include "commands/bodies.h"
#include "poller/poller.h"
#include "platform/login_start.h"
#include "settings/settings.h"

namespace ovelo::commands {

CommandResult get_settings(const CommandContext& context) { return read_settings(*context.db); }

CommandResult set_setting(const CommandContext& context, const std::string& key,
                          const Json& value) {
  if (key == kStartAtLoginKey) {
    // The autostart entry is what the desktop session reads at login: it changes first, and
    // goes back to how it was when the store cannot take the new value.
    OVELO_CHECK(validate_setting(key, value));
    OVELO_TRY(const std::string program, executable_path());
    OVELO_CHECK(set_start_at_login(value.get<bool>(), program));
    if (Status stored = write_setting(*context.db, key, value); !stored) {
      (void)set_start_at_login(!value.get<bool>(), program);
      return stored.take_error();
    }
    return Json(nullptr);
  }
  OVELO_CHECK(write_setting(*context.db, key, value));
  // A higher cap lets waiting reviews start now rather than at the next poll.
  if (key == kReviewsAtOnceKey) process_queued_reviews(context.app, context.db);
  // So does a higher daily limit, or none; the sidebar tells whether the limit holds.
  if (key == kDailyLimitKey) {
    process_queued_reviews(context.app, context.db);
    emit_pull_requests_changed(*context.app);
  }
  return Json(nullptr);
}

}  // namespace ovelo::commands
