#include "program/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config.h"
#include "program/desktop_loader.h"
#include "program/memory.h"
#include "startup/startup.h"
#include "server/server.h"

namespace ovelo {

namespace {

constexpr int kUsageError = 2;

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: ovelo [--serve [--port N]] [--version] [--help]\n"
               "\n"
               "  (no option)     open the desktop window\n"
               "  --serve         serve the interface to a browser on 127.0.0.1\n"
               "  --port N        port for --serve, 0 to 65535 (default 0: a free port chosen\n"
               "                  by the system)\n"
               "  --has-desktop   exit with status 0 when this build has the desktop window\n"
               "  --version       print the version\n"
               "  --help          print this help\n");
}

// A port: decimal digits only, 0 to 65535.
bool parse_port(const std::string& text, int& port) {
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

int usage_error(const std::string& message) {
  std::fprintf(stderr, "ovelo: %s\n\n", message.c_str());
  print_usage(stderr);
  return kUsageError;
}

constexpr bool kHasDesktop =
#ifdef OVELO_HAVE_DESKTOP
    true;
#else
    false;
#endif

}  // namespace

int run(int argc, char** argv) {
  limit_retained_memory();
  // A write to a closed pipe or socket (a log line to a closed standard error, a browser gone
  // mid-answer) is an error to its caller, never the end of the process. Children start with
  // the default action again.
  ::signal(SIGPIPE, SIG_IGN);
  bool serve = false;
  bool port_given = false;
  ServeOptions serve_options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::printf("%s %s\n", config::kProductName, config::kVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      return 0;
    }
    if (arg == "--has-desktop") return kHasDesktop && load_desktop() ? 0 : 1;
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 >= argc) return usage_error("--port needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--port="));
      }
      if (!parse_port(value, serve_options.port))
        return usage_error("invalid port `" + value + "`: expected a whole number from 0 to 65535");
      port_given = true;
    } else {
      return usage_error("unknown option `" + arg + "`");
    }
  }
  if (port_given && !serve) return usage_error("--port is only used with --serve");
  if (!serve && !kHasDesktop) {
    std::fprintf(stderr, "This build has no desktop shell; use --serve\n");
    return kUsageError;
  }
  // The desktop shell and its toolkit are loaded only when the window is started.
  DesktopEntry run_desktop = nullptr;
  if (!serve) {
    auto loaded = load_desktop();
    if (!loaded) {
      std::fprintf(stderr, "ovelo: %s\n", loaded.error().c_str());
      return 1;
    }
    run_desktop = loaded.value();
  }

  // One instance per data folder, decided before the store is touched.
  if (Status locked = lock_data_folder(); !locked) {
    std::fprintf(stderr, "%s\n", locked.error().c_str());
    return 1;
  }
  auto store = open_store();
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }

  int status = 0;
  if (serve) {
    status = run_server(store.value(), serve_options);
  } else {
    status = run_desktop(store.value(), argc, argv);
  }
  // Detached worker threads (polling, reviews, follow-ups) may still be running. The process
  // ends here without running static destructors underneath them; every write is already in
  // the store.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ovelo
