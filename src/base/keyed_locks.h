// One mutex per key (a repository, a clone), made on first use and kept for the life of the
// process, for work on the same thing to take turns while work on different things goes on.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace ovelo {

template <typename Key>
class KeyedLocks {
 public:
  // The key's mutex; safe from any thread.
  std::shared_ptr<std::mutex> lock_for(const Key& key) {
    std::lock_guard guard(mutex_);
    auto& entry = table_[key];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<std::mutex>> table_;
};

}  // namespace ovelo
