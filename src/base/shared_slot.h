// A shared pointer that one thread sets and any thread reads, ordered by a
// mutex. (GCC 12's std::atomic<std::shared_ptr> is not understood by
// ThreadSanitizer and raced in its report.) Control threads only: load and
// store lock briefly.
#pragma once

#include <memory>
#include <mutex>

namespace base {

template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lk(mu_);
    return p_;
  }
  void store(std::shared_ptr<T> p) {
    {
      std::lock_guard lk(mu_);
      p_.swap(p);
    }
    // The old value is released here, outside the lock: its destructor may
    // take locks of its own.
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

}  // namespace base
