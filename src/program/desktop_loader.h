// Finds and loads the desktop shell's module (see desktop/desktop_entry.h).
#pragma once

#include <string>

#include "base/result.h"
#include "desktop/desktop_entry.h"

namespace ovelo {

// The module's path: in the real folder of the running executable (symbolic links resolved)
// when it is there, else in the installed layout's module folder beside that folder when it is
// there; else the error says that neither holds it.
Result<std::string> desktop_module_path();

// Loads the module and finds its entry point. The module stays loaded for the life of the
// process. The error names the file and the loader's own message.
Result<DesktopEntry> load_desktop();

}  // namespace ovelo
