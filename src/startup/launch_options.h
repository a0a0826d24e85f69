// The command line of a launch: what the user asked for, checked before anything starts.
// The desktop shell reads a second launch's command line, handed over by the desktop session,
// with the same rules.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace ovelo {

struct LaunchOptions {
  enum class Mode { Desktop, Serve, Version, Help, HasDesktop, Backup };
  Mode mode = Mode::Desktop;
  int port = 0;          // --serve only; 0: a free port chosen by the system
  bool hidden = false;   // desktop only: start in the tray, the window hidden
  std::string open_url;  // desktop only: a pull request to show (validated), or empty
  std::string backup_file;  // --backup: where the copy of the store goes
  bool overwrite = false;   // --backup only: the file may be replaced
};

// Reads the arguments after the program's name. --version, --help (-h) and --has-desktop
// answer at once, whatever follows them. A bare argument is taken as --open's. InvalidArgument
// with the text to show above the usage otherwise: "unknown option `x`", "--port needs a
// value", "invalid port `x`: expected a whole number from 0 to 65535", "--port is only used
// with --serve", "--open needs a value", "--open and --hidden are only used with the desktop
// window", "only one pull request can be opened at a time", "--backup needs a file", "--backup is
// used alone (with --overwrite)", "--overwrite is only used with --backup", or the address's
// own error.
Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& arguments);

// The usage text that --help prints.
const char* launch_usage();

}  // namespace ovelo
