#pragma once
// A hook a test sets to hold a thread at a named point of a review's work, so that it can land
// another action in that window. Reached from any thread; the hook runs on the thread that
// reaches the point and may block it. Empty (the default), reaching a point does nothing.
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace ovelo {

template <typename Point>
class PointHook {
 public:
  using Hook = std::function<void(Point, int64_t review_id)>;

  void set(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  void reach(Point point, int64_t review_id) {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(point, review_id);
  }

 private:
  std::mutex mutex_;
  Hook hook_;
};

}  // namespace ovelo
