/*
 * Answers the information options or opens the store, and turns the outcome into the process exit
 * status.
 */
#include "app/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/config.h"
#include "app/startup.h"

namespace ovelo {

static void print_usage() {
  std::printf(
      "Usage: ovelo [--serve [--port N]] [--version] [--help]\n"
      "\n"
      "  (no option)     open the desktop window\n"
      "  --serve         serve the interface to a browser on 127.0.0.1\n"
      "  --port N        port for --serve (default: a free port chosen by the system)\n"
      "  --version       print the version\n"
      "  --help          print this help\n");
}

int run(int argc, char** argv) {
  // Runs before the store is opened, so version and help work even when it cannot be. The first
  // match wins, and other arguments are passed over.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", config::kProductName, config::kVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      print_usage();
      return 0;
    }
  }
  auto store = open_store();
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ovelo
