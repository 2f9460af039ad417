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
// A plug-in that hangs on the GUI thread must not hang anyone else, wherever
// it hangs: in a call someone waits for, in a hook, a timer tick, an fd
// handler or queued work nobody waits for. The loop notes when each piece of
// work starts; one that has run past the call limit makes the thread stuck,
// and while it is stuck calls fail at once (Outcome::Busy). A caller waits at
// most the limit for its work to start and at most the limit from its start
// for it to finish. Work therefore owns what it touches (it is kept by value
// and may still run after its caller gave up), and a caller whose work ran
// past the limit leaks whatever the work was about, since the plug-in may
// still be inside it. The thread recovers when the plug-in returns. A call
// that fails because other work holds the thread says so (Outcome::Busy), so
// that only the plug-in whose own work hung is taken for hung.
//
// Work that must happen (closing, releasing) is queued and waited for only
// briefly: a close never waits behind work that has held the thread longer
// than kCloseWait, so closing any number of plug-ins, and quitting, take at
// most about that long while one plug-in hangs.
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
  // How long work that holds the thread may hold up a close (callOrQueue).
  static constexpr std::chrono::milliseconds kCloseWait{500};
  // Changes the call limit for the whole process (tests use short limits).
  static void setCallLimit(std::chrono::milliseconds limit) noexcept;
  static std::chrono::milliseconds callLimit() noexcept;

  // The one GUI thread, started by the first caller. Waits up to kReadyLimit
  // for it to be ready; null when it is not (work then cannot be carried out).
  static GuiThread* get();
  // The thread when it is ready, without starting it; null otherwise.
  static GuiThread* running() noexcept;
  static bool onGuiThread() noexcept;

  enum class Outcome {
    Done,      // the work ran
    Busy,      // the work never started: other work held the thread
    TimedOut,  // the work started and ran past the call limit; it may still finish
  };
  template <class F>
  using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool,
                                      std::invoke_result_t<F&>>;
  template <class R>
  struct Answer {
    Outcome outcome;
    std::optional<R> value;  // set when Done
  };

  // Runs f (kept by value; it must not refer to the caller's stack) on the
  // GUI thread and answers how that went with f's result (true for an f
  // without result). On the GUI thread itself f runs at once, so plug-in
  // calls into the host never wait on themselves. Work from several threads
  // runs one call at a time, in the order it was handed over.
  template <class F>
  Answer<ResultOf<F>> attempt(F f) {
    return run(std::move(f), false);
  }
  // attempt's result alone: an optional of f's result, or for an f without
  // result whether it ran.
  template <class F>
  auto call(F f) {
    auto a = attempt(std::move(f));
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      return a.outcome == Outcome::Done;
    } else {
      return std::move(a.value);
    }
  }
  // For work that must happen (closing, releasing): queued in order with the
  // work before it and never dropped. Waits for it to be done, but not while
  // work (this or other) has held the thread longer than kCloseWait, nor
  // longer than the call limit in all; then it runs once the thread is free.
  // true when it was done before returning.
  template <class F>
  bool callOrQueue(F f) {
    return run(std::move(f), true).outcome == Outcome::Done;
  }
  // Waits, as callOrQueue does, for the work queued so far to be done; true
  // when it was (or there is no thread).
  static bool finishQueued();
  // Whether one piece of work has held the thread past the call limit (calls
  // fail at once meanwhile).
  bool stuck() const noexcept;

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
    std::chrono::steady_clock::time_point started;  // the same
  };
  template <class F, class R>
  struct JobOf final : Job {
    explicit JobOf(F fn) : f(std::move(fn)) {}
    void run() override { out.emplace(f()); }
    F f;
    std::optional<R> out;
  };

  template <class F>
  Answer<ResultOf<F>> run(F f, bool keep) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      return run(
          [f = std::move(f)]() mutable {
            f();
            return true;
          },
          keep);
    } else {
      using R = std::invoke_result_t<F&>;
      auto job = std::make_shared<JobOf<F, R>>(std::move(f));
      const Outcome o = submit(job, keep);
      // Only finished work may be read: work that ran late is still writing.
      return {o, o == Outcome::Done ? std::move(job->out) : std::optional<R>{}};
    }
  }

  GuiThread() = default;
  // keep: a job that cannot start in time stays queued.
  Outcome submit(const std::shared_ptr<Job>& job, bool keep);
  void loop();
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace clap
