/*
 * Counts detached threads under one mutex: spawn_worker adds one, worker_ended takes it off when
 * the body is done or the start failed, and reaching zero wakes wait_for_workers.
 */
#include "platform/workers.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ovelo {

namespace {

struct WorkerCount {
  std::mutex mutex;
  std::condition_variable idle;
  size_t active = 0;
};

WorkerCount& worker_count() {
  static WorkerCount* count = new WorkerCount();  // outlives detached threads at exit
  return *count;
}

void worker_ended() {
  WorkerCount& count = worker_count();
  std::lock_guard lock(count.mutex);
  if (--count.active == 0) count.idle.notify_all();
}

}  // namespace

bool spawn_worker(std::function<void()> body, const char* name) {
  WorkerCount& count = worker_count();
  {
    std::lock_guard lock(count.mutex);
    // Counted before the thread exists, so a wait begun right after spawn_worker returns cannot
    // miss it.
    ++count.active;
  }
  try {
    std::thread([body = std::move(body), name]() mutable {
      name_this_thread(name);
      try {
        body();
      } catch (...) {
      }
      // Drop the captured handles before counting this thread as ended.
      body = nullptr;
      worker_ended();
    }).detach();
    return true;
  } catch (...) {
    worker_ended();
    return false;
  }
}

bool wait_for_workers(std::chrono::milliseconds timeout) {
  WorkerCount& count = worker_count();
  std::unique_lock lock(count.mutex);
  // With no workers this returns true at once; a worker that calls it counts itself and times out.
  return count.idle.wait_for(lock, timeout, [&] { return count.active == 0; });
}

}  // namespace ovelo
