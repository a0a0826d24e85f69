// Finds and loads the desktop shell's module (see desktop/desktop_entry.h).
#pragma once

#include <string>

#include "base/result.h"
#include "desktop/desktop_entry.h"

namespace ovelo {

// The module's path: the real folder of the running executable (symbolic links resolved)
// followed by the module's name.
Result<std::string> desktop_module_path();

// Loads the module and finds its entry point. The module stays loaded for the life of the
// process. The error names the file and the loader's own message.
Result<DesktopEntry> load_desktop();

}  // namespace ovelo
