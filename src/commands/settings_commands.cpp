// Settings commands: every known setting with its current value, and changing one.
#include "commands/bodies.h"
#include "poller/poller.h"
#include "settings/settings.h"

namespace ovelo::commands {

CommandResult get_settings(const CommandContext& context) { return read_settings(*context.db); }

CommandResult set_setting(const CommandContext& context, const std::string& key,
                          const Json& value) {
  OVELO_CHECK(write_setting(*context.db, key, value));
  // A higher cap lets waiting reviews start now rather than at the next poll.
  if (key == kReviewsAtOnceKey) process_queued_reviews(context.app, context.db);
  return Json(nullptr);
}

}  // namespace ovelo::commands
