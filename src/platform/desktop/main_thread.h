// Hands work to the GTK main thread from any thread.
//
// Threads: attach and close on the main thread (before and after its loop);
// post and call from any thread. Work posted after close is dropped, and
// call answers its fallback then, so no caller waits for a loop that has ended.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace desktop {

class MainThread {
 public:
  void attach();
  // Refuses new work and runs what is already queued.
  void close();
  bool isMain() const { return std::this_thread::get_id() == main_; }

  // Runs fn on the main thread later (at once when called there). False when refused.
  bool post(std::function<void()> fn);

  // Runs fn on the main thread and waits for its value.
  template <class T>
  T call(std::function<T()> fn, T fallback) {
    if (isMain()) return fn();
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    if (!post([p, fn = std::move(fn)] { p->set_value(fn()); })) return fallback;
    return f.get();
  }
  void call(std::function<void()> fn) {
    call<bool>([&] { fn(); return true; }, false);
  }

 private:
  static int run(void* job);

  std::thread::id main_;
  std::mutex mu_;
  bool open_ = false;  // guarded by mu_
  int pending_ = 0;    // guarded by mu_
};

}  // namespace desktop
