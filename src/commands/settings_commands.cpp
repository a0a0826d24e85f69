// Settings commands: every known setting with its current value, and changing one.
#include "commands/bodies.h"
#include "settings/settings.h"

namespace ovelo::commands {

CommandResult get_settings(const CommandContext& context) { return read_settings(*context.db); }

CommandResult set_setting(const CommandContext& context, const std::string& key,
                          const Json& value) {
  OVELO_CHECK(write_setting(*context.db, key, value));
  return Json(nullptr);
}

}  // namespace ovelo::commands
