#pragma once

#include "db/database.h"

namespace ovelo {

struct ServeOptions {
  int port = 0;  // 0: a free port chosen by the system
};

// Runs browser mode (the whole core plus the loopback HTTP server) with an opened store until
// SIGINT or SIGTERM. Returns the process's exit status.
int run_server(DatabasePtr db, const ServeOptions& options);

}  // namespace ovelo
