/*
 * Hands each event from the emitting thread to the threads that serve clients. A broadcast pushes
 * one shared frame onto every queue, and next drains a queue into a single string. The hub's mutex
 * guards the list and each subscriber's mutex its own queue; where both are held the hub's is
 * taken first, and subscribers never call the hub, so the two cannot deadlock. Closing is final:
 * nothing resets closed_.
 */
#include "server/event_hub.h"

#include <algorithm>

namespace ovelo {

// Invalid UTF-8 in the payload is replaced instead of throwing. The event name is inserted as it
// is, so it must hold no line break.
std::string sse_frame(const std::string& event, const Json& payload) {
  // Compact JSON escapes every line break, so the payload is always one "data:" line.
  return "event: " + event +
         "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

EventSubscriber::Wait EventSubscriber::next(std::chrono::milliseconds timeout, std::string& out) {
  out.clear();
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !frames_.empty(); });
  if (closed_) return Wait::Closed;
  if (frames_.empty()) return Wait::Timeout;
  // bytes_ is the exact total of the queued frames, so one allocation is enough.
  out.reserve(bytes_);
  for (auto& frame : frames_) out += *frame;
  frames_.clear();
  bytes_ = 0;
  return Wait::Frames;
}

bool EventSubscriber::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool EventSubscriber::push(const std::shared_ptr<const std::string>& frame) {
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Reaching a limit exactly is allowed: with max_frames 4096 the 4097th waiting frame closes
    // the subscriber.
    if (frames_.size() + 1 > limits_.max_frames || bytes_ + frame->size() > limits_.max_bytes) {
      closed_ = true;
      frames_.clear();
      bytes_ = 0;
    } else {
      frames_.push_back(frame);
      bytes_ += frame->size();
      kept = true;
    }
  }
  // Also sent on overflow, so that a waiting next returns Closed at once.
  ready_.notify_all();
  return kept;
}

void EventSubscriber::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
    bytes_ = 0;
  }
  ready_.notify_all();
}

std::shared_ptr<EventSubscriber> EventHub::subscribe(size_t max_subscribers) {
  auto subscriber = std::make_shared<EventSubscriber>(limits_);
  std::lock_guard lock(mutex_);
  if (subscribers_.size() >= max_subscribers) return nullptr;
  // After close_all the caller gets a subscriber that is already closed, not null, which means the
  // cap was reached.
  if (closed_)
    subscriber->close();
  else
    subscribers_.push_back(subscriber);
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber) {
  subscriber->close();
  std::lock_guard lock(mutex_);
  // Finds nothing when broadcast or close_all has already removed it, which is harmless.
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber),
                     subscribers_.end());
}

size_t EventHub::broadcast(std::string frame) {
  const auto shared = std::make_shared<const std::string>(std::move(frame));
  std::lock_guard lock(mutex_);
  size_t delivered = 0;
  // A subscriber that overflows is closed by its push and removed here; the HTTP worker
  // serving it sees it closed and ends the response.
  subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                    [&](const std::shared_ptr<EventSubscriber>& subscriber) {
                                      const bool kept = subscriber->push(shared);
                                      if (kept) ++delivered;
                                      return !kept;
                                    }),
                     subscribers_.end());
  return delivered;
}

void EventHub::close_all() {
  std::vector<std::shared_ptr<EventSubscriber>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Sharing the lock with closed_ means a concurrent subscribe is either in this list or sees
    // the flag.
    closing.swap(subscribers_);
  }
  for (auto& subscriber : closing) subscriber->close();
}

size_t EventHub::subscriber_count() {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace ovelo
