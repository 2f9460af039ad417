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
//
// A plug-in that hangs in a GUI-thread call must not hang its callers: a
// caller waits at most the call limit. Work therefore owns what it touches
// (it is kept by value and may still run after its caller gave up), and a
// caller that gets no answer leaks whatever the work was about, since the
// plug-in may still be inside it. While the thread is stuck past a caller's
// limit, new calls fail at once; it recovers when the plug-in returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace clap {

class GuiThread {
 public:
  // How long a caller waits for the thread to become ready.
  static constexpr std::chrono::seconds kReadyLimit{10};
  // How long a caller waits for its work to be carried out.
  static constexpr std::chrono::milliseconds kCallLimit{5000};
  // Changes the call limit for the whole process (tests use short limits).
  static void setCallLimit(std::chrono::milliseconds limit) noexcept;

  // The one GUI thread, started by the first caller. Waits up to kReadyLimit
  // for it to be ready; null when it is not (work then cannot be carried out).
  static GuiThread* get();
  // The thread when it is ready, without starting it; null otherwise.
  static GuiThread* running() noexcept;
  static bool onGuiThread() noexcept;

  // Runs f (kept by value; it must not refer to the caller's stack) on the
  // GUI thread and answers what it returned: an optional of f's result, or
  // for an f without result whether it ran. Empty/false when the thread is
  // not ready or stuck, or f did not finish within the call limit. On the GUI
  // thread itself f runs at once, so plug-in calls into the host never wait
  // on themselves. Work from several threads runs one call at a time.
  template <class F>
  auto call(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      return call([f = std::move(f)]() mutable {
               f();
               return true;
             })
          .has_value();
    } else {
      auto job = std::make_shared<JobOf<F, R>>(std::move(f));
      return submit(job) ? std::move(job->out) : std::optional<R>{};
    }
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
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
    int state = 0;  // the thread's queue lock
  };
  template <class F, class R>
  struct JobOf final : Job {
    explicit JobOf(F fn) : f(std::move(fn)) {}
    void run() override { out.emplace(f()); }
    F f;
    std::optional<R> out;
  };

  GuiThread() = default;
  // true once the job ran (its result is then visible to the caller).
  bool submit(const std::shared_ptr<Job>& job);
  void loop();
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace clap
