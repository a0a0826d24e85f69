// The window's title-bar colour, set by the interface to match its theme.
#include "commands/bodies.h"

namespace ovelo::commands {

// Never fails: a front end without a window simply has nothing to colour.
CommandResult set_titlebar_color(const CommandContext& context, double r, double g, double b) {
  if (context.app) context.app->set_window_color(r, g, b);
  return Json(nullptr);
}

}  // namespace ovelo::commands
