// What starting a child process and handling signals need beyond POSIX: the file actions
// that POSIX leaves to each system, signal names, and the command that lists an environment.
#pragma once

#include <spawn.h>

#include <string>

namespace ovelo {

// The child changes to `folder` before it execs. Returns 0 or an errno value.
int spawn_change_folder(posix_spawn_file_actions_t* actions, const char* folder);
// Every descriptor from `lowest` up is closed in the child, whatever its flags. Returns 0 or
// an errno value.
int spawn_close_from(posix_spawn_file_actions_t* actions, int lowest);

// A signal's short name without "SIG" ("TERM" for SIGTERM); nullptr when it has none.
const char* signal_short_name(int signal_number);

// Takes back a pending `signal_number` that is blocked on this thread, without waiting.
void take_pending_signal(int signal_number);

// A shell command that prints the environment with every entry ended by a NUL byte.
const char* environment_listing_command();

}  // namespace ovelo
