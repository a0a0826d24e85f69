#pragma once
// Holds the thread that reaches a test hook's point for one review until the test opens the
// gate (or the gate goes): the window in which a test lands another action.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ovelo::testing {

template <typename Point>
class PointGate {
 public:
  using SetHook = void (*)(std::function<void(Point, int64_t)>);

  PointGate(SetHook set_hook, Point point, int64_t review) : set_hook_(set_hook) {
    set_hook_([this, point, review](Point at, int64_t id) {
      if (at != point || id != review) return;
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    });
  }
  ~PointGate() {
    open();
    set_hook_({});
  }
  PointGate(const PointGate&) = delete;
  PointGate& operator=(const PointGate&) = delete;

  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  SetHook set_hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace ovelo::testing
