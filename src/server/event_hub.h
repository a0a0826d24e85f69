// Fan-out of events to the connected Server-Sent-Events clients. Each client has its own
// bounded queue: emitters only append to queues and never wait for a network write; a client
// whose queue overflows (slow or gone) is dropped. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace ovelo {

// One SSE frame: "event: <name>\ndata: <compact JSON>\n\n".
std::string sse_frame(const std::string& event, const Json& payload);

struct QueueLimits {
  size_t max_frames = 4096;
  size_t max_bytes = 16u << 20;
};

class EventSubscriber {
 public:
  enum class Wait { Frames, Timeout, Closed };

  explicit EventSubscriber(QueueLimits limits) : limits_(limits) {}

  // Waits up to `timeout` for queued frames and moves them all into `out` (replacing it).
  // Runs on the HTTP worker thread that serves this client.
  Wait next(std::chrono::milliseconds timeout, std::string& out);

  bool closed();

 private:
  friend class EventHub;
  // False when the frame does not fit: the subscriber is then closed and its queue dropped.
  bool push(const std::shared_ptr<const std::string>& frame);
  void close();

  QueueLimits limits_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Frames are shared by every subscriber: one copy of an event however many clients listen.
  std::deque<std::shared_ptr<const std::string>> frames_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

class EventHub {
 public:
  explicit EventHub(QueueLimits limits = {}) : limits_(limits) {}

  // A new subscriber, or nothing when `max_subscribers` are already subscribed (counted and
  // added in one step, so that connections arriving together cannot pass the cap).
  std::shared_ptr<EventSubscriber> subscribe(size_t max_subscribers = SIZE_MAX);
  void unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber);
  // Queues the frame for every subscriber; returns how many took it. Never blocks on a client.
  size_t broadcast(std::string frame);
  // Closes every subscriber (their waits end at once) and refuses new ones.
  void close_all();
  size_t subscriber_count();

 private:
  QueueLimits limits_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<EventSubscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace ovelo
