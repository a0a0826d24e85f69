// Detached worker threads of the core (review runners, follow-ups, repository passes).
// They are never joined; they are counted so that a caller can wait until all have ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace ovelo {

// Starts `body` on a detached thread named `name` (a literal: it is read once the thread runs;
// at most 15 characters are kept). An
// exception thrown by the body is swallowed at the thread's edge. Returns false when the thread
// could not be started (nothing runs then).
bool spawn_worker(std::function<void()> body, const char* name = "worker");

// Names the calling thread as the system shows it (top -H, gdb, a crash report): at most 15
// characters are kept. Threads a thread starts begin with its name. (thread_names_linux.cpp)
void name_this_thread(const char* name);
// The calling thread's name.
std::string this_thread_name();

// Waits until no worker thread is left; false on timeout.
bool wait_for_workers(std::chrono::milliseconds timeout);

}  // namespace ovelo
