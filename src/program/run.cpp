#include "program/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/config.h"
#include "platform/folders.h"
#include "db/database.h"
#include "program/desktop_loader.h"
#include "platform/memory.h"
#include "process/confined_exec.h"
#ifdef OVELO_HAVE_BROWSER
#include "server/server.h"
#endif
#include "startup/launch_options.h"
#include "startup/startup.h"

namespace ovelo {

namespace {

constexpr int kUsageError = 2;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "ovelo: %s\n\n%s", message.c_str(), launch_usage());
  return kUsageError;
}

constexpr bool kHasDesktop =
#ifdef OVELO_HAVE_DESKTOP
    true;
#else
    false;
#endif

// Browser mode: one instance per data folder, decided before the store is touched.
int serve([[maybe_unused]] const LaunchOptions& options) {
#ifdef OVELO_HAVE_BROWSER
  auto store = take_data_folder();
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  ServeOptions serve_options;
  serve_options.port = options.port;
  return run_server(store.value(), serve_options);
#else
  std::fprintf(stderr, "This build has no browser mode; start the desktop window\n");
  return kUsageError;
#endif
}

// Copies the store while it may be in use; nothing of the store is changed.
int backup(const LaunchOptions& options) {
  if (Status copied = Database::backup_file(store_path(), options.backup_file, options.overwrite);
      !copied) {
    std::fprintf(stderr, "ovelo: %s\n", copied.error().c_str());
    return 1;
  }
  std::printf("The store was copied to %s\n", options.backup_file.c_str());
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // The confined start of the reviewer: nothing of the application is set up, the step
  // becomes the reviewer as soon as its rules are in place.
  if (argc > 1 && std::string(argv[1]) == kConfinedExecOption)
    return confined_exec_main(std::vector<std::string>(argv + 2, argv + argc));
  limit_retained_memory();
  // A write to a closed pipe or socket (a log line to a closed standard error, a browser gone
  // mid-answer) is an error to its caller, never the end of the process. Children start with
  // the default action again.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_launch_options(arguments);
  if (!parsed) return usage_error(parsed.error());
  const LaunchOptions& options = parsed.value();
  switch (options.mode) {
    case LaunchOptions::Mode::Version:
      std::printf("%s %s\n", config::kProductName, config::kVersion);
      return 0;
    case LaunchOptions::Mode::Help:
      std::fputs(launch_usage(), stdout);
      return 0;
    case LaunchOptions::Mode::HasDesktop:
      return kHasDesktop && load_desktop() ? 0 : 1;
    case LaunchOptions::Mode::Backup:
      return backup(options);
    case LaunchOptions::Mode::Desktop:
    case LaunchOptions::Mode::Serve:
      break;
  }

  int status = 0;
  if (options.mode == LaunchOptions::Mode::Serve) {
    status = serve(options);
  } else {
    if (!kHasDesktop) {
      std::fprintf(stderr, "This build has no desktop shell; use --serve\n");
      return kUsageError;
    }
    // The desktop shell and its toolkit are loaded only when the window is started. It takes
    // the data folder itself, once it knows that no desktop instance runs already.
    auto loaded = load_desktop();
    if (!loaded) {
      std::fprintf(stderr, "ovelo: %s\n", loaded.error().c_str());
      return 1;
    }
    status = loaded.value()(options);
  }
  // Detached worker threads (polling, reviews, follow-ups) may still be running. The process
  // ends here without running static destructors underneath them; every write is already in
  // the store.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ovelo
