// The plug-in GUI thread: CLAP's main thread for every plug-in of the process.
//
// One event loop polls an eventfd work queue, timerfds, the host's X
// connection and file descriptors that plug-ins register. Module entry,
// plug-in creation, activation, state, editors and timers all run here; other
// threads hand work over with call() and wait for it.
//
// Threads: get(), running(), call(), wake() and onGuiThread() from any thread
// (wake() and running() are lock-free and allocation-free, so an audio thread
// may use them). Everything marked "GUI thread" only on the GUI thread. The
// thread never takes the engine lock and never waits for another thread of
// the program, so callers may hold their locks while they wait in call().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace clap {

class GuiThread {
 public:
  // How long a caller waits for the thread to become ready.
  static constexpr std::chrono::seconds kReadyLimit{10};

  // The one GUI thread, started by the first caller. Waits up to kReadyLimit
  // for it to be ready; null when it is not (work then cannot be carried out).
  static GuiThread* get();
  // The thread when it is ready, without starting it; null otherwise.
  static GuiThread* running() noexcept;
  static bool onGuiThread() noexcept;

  // Runs f on the GUI thread and returns once it has run. On the GUI thread
  // itself f runs at once, so plug-in calls into the host never wait on
  // themselves. Work from several threads runs one call at a time. false
  // when the thread is not ready: f did not run.
  template <class F>
  bool call(F&& f) {
    auto* p = std::addressof(f);
    return callErased(const_cast<void*>(static_cast<const void*>(p)),
               [](void* o) { (*static_cast<std::remove_reference_t<F>*>(o))(); });
  }

  // Wakes the loop so that its hooks run soon. Any thread; never blocks.
  void wake() noexcept;

  using Token = std::uint64_t;  // 0 is never a valid token
  using FdHandler = std::function<void(short revents)>;

  // GUI thread: watch fd for poll events; the handler runs on this thread.
  Token watch(int fd, short events, FdHandler handler);
  bool rewatch(Token t, short events);
  void unwatch(Token t);

  // GUI thread: a periodic timer (timerfd); 0 when none could be made. A tick
  // that fires late runs once, not once per missed period.
  Token addTimer(std::uint32_t periodMs, std::function<void()> tick);
  void removeTimer(Token t);

  // GUI thread: runs before every wait of the loop, so it sees every wake().
  void addHook(std::function<void()> hook);

 private:
  GuiThread() = default;
  bool callErased(void* obj, void (*fn)(void*));
  void loop();
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace clap
