// Detached worker threads of the core (review runners, follow-ups, repository passes).
// They are never joined; they are counted so that a caller can wait until all have ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace ovelo {

// Starts `body` on a detached thread. An exception thrown by the body is swallowed at the
// thread's edge. Returns false when the thread could not be started (nothing runs then).
bool spawn_worker(std::function<void()> body);

// Waits until no worker thread is left; false on timeout.
bool wait_for_workers(std::chrono::milliseconds timeout);

}  // namespace ovelo
