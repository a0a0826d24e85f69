/*
 * Turns the command line into a LaunchOptions or an error that tells what is wrong with it. The
 * loop reads the arguments one by one and notes what was given; which options may stand together
 * is checked after it, so their order does not matter there. Version, help and the desktop
 * question are different: they end the reading as soon as they are met. A mistake that stands
 * before one of them is still reported.
 */
#include "startup/launch_options.h"

#include "github/pull_request_url.h"

namespace ovelo {

namespace {

// A port: decimal digits only, 0 to 65535.
bool parse_port(const std::string& text, int& port) {
  // Five digits are at most 99999, so the sum below cannot overflow a long. The limit counts
  // leading zeros too: "00080" is port 80, but "000080" is refused.
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// "--name value" or "--name=value": the value, advancing `i` past it in the first form.
// Nothing when the first form has no value after it.
bool option_value(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
                  std::string& value) {
  // Expects that is_option has matched this argument with the same name; the substr below relies
  // on it.
  const std::string& arg = arguments[i];
  if (arg == name) {
    if (i + 1 >= arguments.size()) return false;
    value = arguments[++i];
    return true;
  }
  // Skips the name and the "=": for "--port=8080" the name has 6 characters, so the value starts
  // at 7. "--port=" gives an empty value and still counts as success, so callers have to deal with
  // an empty text.
  value = arg.substr(name.size() + 1);
  return true;
}

bool is_option(const std::string& arg, const std::string& name) {
  // The "=" is part of the comparison so that a longer word such as "--portable" is not taken for
  // "--port". rfind with position 0 looks only at the start of the text.
  return arg == name || arg.rfind(name + "=", 0) == 0;
}

}  // namespace

Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  bool serve = false;
  // Kept apart from options.port because "--port 0" asks for the same number as the default, and
  // the checks after the loop must know whether the option was given at all.
  bool port_given = false;
  bool backup = false;
  // A valid address is never empty: an empty one means none was given.
  const auto take_url = [&](const std::string& url) -> Status {
    // Both "--open URL" and a bare address come through here, so one of each also counts as two.
    if (!options.open_url.empty())
      return invalid_argument("only one pull request can be opened at a time");
    OVELO_CHECK(parse_pull_request_url(url));
    options.open_url = url;
    return {};
  };
  // A mode that ends the reading of the options.
  const auto only = [](LaunchOptions::Mode mode) {
    // Starts from fresh options, so whatever was read before is dropped: "--hidden --version"
    // gives the version mode without `hidden`.
    LaunchOptions alone;
    alone.mode = mode;
    return alone;
  };
  // Counts with an index because option_value moves it past a value that stands in its own
  // argument.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--version") return only(LaunchOptions::Mode::Version);
    if (arg == "--help" || arg == "-h") return only(LaunchOptions::Mode::Help);
    if (arg == "--has-desktop") return only(LaunchOptions::Mode::HasDesktop);
    std::string value;
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--hidden") {
      options.hidden = true;
    } else if (is_option(arg, "--port")) {
      if (!option_value(arguments, i, "--port", value))
        return invalid_argument("--port needs a value");
      if (!parse_port(value, options.port))
        return invalid_argument("invalid port `" + value +
                                "`: expected a whole number from 0 to 65535");
      port_given = true;
    } else if (is_option(arg, "--backup")) {
      // The empty test catches "--backup=", which option_value lets through.
      if (!option_value(arguments, i, "--backup", value) || value.empty())
        return invalid_argument("--backup needs a file");
      backup = true;
      options.backup_file = value;
    } else if (arg == "--overwrite") {
      options.overwrite = true;
    } else if (is_option(arg, "--open")) {
      if (!option_value(arguments, i, "--open", value))
        return invalid_argument("--open needs a value");
      OVELO_CHECK(take_url(value));
    } else if (!arg.empty() && arg[0] != '-') {
      // The desktop entry's Exec passes an address as a bare argument.
      OVELO_CHECK(take_url(arg));
    } else {
      // An empty argument and a lone "-" end here as well, since neither is taken for an address.
      return invalid_argument("unknown option `" + arg + "`");
    }
  }
  if (options.overwrite && !backup)
    return invalid_argument("--overwrite is only used with --backup");
  // Comes before the checks on --port and --serve, so that "--backup FILE --port 1" is told that
  // --backup stands alone and not that --serve is lacking.
  if (backup) {
    if (serve || port_given || options.hidden || !options.open_url.empty())
      return invalid_argument("--backup is used alone (with --overwrite)");
    options.mode = LaunchOptions::Mode::Backup;
    return options;
  }
  if (port_given && !serve) return invalid_argument("--port is only used with --serve");
  if (serve && (options.hidden || !options.open_url.empty()))
    return invalid_argument("--open and --hidden are only used with the desktop window");
  if (serve) options.mode = LaunchOptions::Mode::Serve;
  return options;
}

// The text is written by hand and not derived from the parser, so a new option needs its line here
// too. The pointer is to a string literal, so callers must not free it.
const char* launch_usage() {
  return "Usage: ovelo [--hidden] [--open URL] [--serve [--port N]] [--backup FILE [--overwrite]]\n"
         "             [--version] [--help]\n"
         "\n"
         "  (no option)     open the desktop window; when Ovelo is already running there,\n"
         "                  bring its window forward instead\n"
         "  --hidden        start in the tray with the window hidden (used when starting at\n"
         "                  login)\n"
         "  --open URL      show the pull request at URL, an address of the form\n"
         "                  https://github.com/OWNER/NAME/pull/NUMBER (also accepted\n"
         "                  without --open)\n"
         "  --serve         serve the interface to a browser on 127.0.0.1\n"
         "  --port N        port for --serve, 0 to 65535 (default 0: a free port chosen\n"
         "                  by the system)\n"
         "  --backup FILE   write a consistent copy of the store to FILE, also while Ovelo\n"
         "                  runs; an existing FILE is kept unless --overwrite is given\n"
         "  --has-desktop   exit with status 0 when this build has the desktop window\n"
         "  --version       print the version\n"
         "  --help          print this help\n";
}

}  // namespace ovelo
