/*
 * Thin wrappers over the C library's non-portable calls for spawn file actions and signal names,
 * plus a signal take that does not wait.
 */
#include "platform/spawning.h"

#include <signal.h>
#include <string.h>
#include <time.h>

namespace ovelo {

int spawn_change_folder(posix_spawn_file_actions_t* actions, const char* folder) {
  return posix_spawn_file_actions_addchdir_np(actions, folder);
}

int spawn_close_from(posix_spawn_file_actions_t* actions, int lowest) {
  return posix_spawn_file_actions_addclosefrom_np(actions, lowest);
}

const char* signal_short_name(int signal_number) { return sigabbrev_np(signal_number); }

void take_pending_signal(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  // With a zero timeout sigtimedwait returns at once when the signal is not pending.
  const struct timespec now = {0, 0};
  sigtimedwait(&set, nullptr, &now);
}

const char* environment_listing_command() { return "env -0"; }

}  // namespace ovelo
