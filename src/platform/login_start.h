// The XDG autostart entry that starts Ovelo, hidden in the tray, when the user logs in:
// "<config home>/autostart/<app id>.desktop". Safe from any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace ovelo {

// Where the entry lives (platform/folders.h: config_home()).
std::string autostart_entry_path();

// The entry's text for the given program; its Exec starts that program with --hidden.
// InvalidArgument when the program's path holds a control character, which an entry cannot
// carry.
Result<std::string> autostart_entry(const std::string& program);

// Writes the entry for `program` (replacing whatever was there, all at once) or removes it;
// an entry that is already absent is no error. The error names the file and the reason.
Status set_start_at_login(bool enabled, const std::string& program);

}  // namespace ovelo
