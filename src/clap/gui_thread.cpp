#include "clap/gui_thread.h"

#include "base/assert_role.h"
#include "base/rt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace clap {

namespace {

// Job states.
constexpr int kQueued = 0, kRunning = 1, kDone = 2, kDropped = 3;

struct Watch {
  int fd;
  short events;
  bool ownsFd;  // timers: the timerfd is closed with the watch
  GuiThread::FdHandler handler;
};

enum class StartState { NotStarted, Starting, Ready, Failed };

using Clock = std::chrono::steady_clock;

std::mutex gStartMu;  // guards the start of the thread, created before main
std::condition_variable gStartCv;
StartState gStart = StartState::NotStarted;
std::atomic<GuiThread*> gReady{nullptr};
std::atomic<std::int64_t> gCallLimitMs{GuiThread::kCallLimit.count()};

}  // namespace

struct GuiThread::Impl {
  int wakeFd = -1;
  std::mutex queueMu;  // guards queue and every Job::state
  std::condition_variable doneCv;
  std::deque<std::shared_ptr<Job>> queue;
  // When the piece of work the thread is in started (steady clock ticks); 0
  // while it waits in its loop. Written by the GUI thread only.
  std::atomic<Clock::rep> workStart{0};

  // GUI thread only.
  std::map<Token, std::shared_ptr<Watch>> watches;
  Token nextToken = 0;
  std::vector<std::function<void()>> hooks;

  // The start of the work in hand, if any.
  std::optional<Clock::time_point> working() const noexcept {
    const Clock::rep t = workStart.load();
    if (t == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(t));
  }
  // Whether the work in hand has held the thread for at least d by now.
  bool heldFor(Clock::duration d, Clock::time_point now) const noexcept {
    const auto w = working();
    return w && now - *w >= d;
  }
  // GUI thread: a piece of work starts now.
  Clock::time_point begin() noexcept {
    const auto now = Clock::now();
    // 0 means idle; a clock reading of exactly 0 is taken as 1 tick later.
    workStart.store(std::max<Clock::rep>(now.time_since_epoch().count(), 1));
    return now;
  }
};

GuiThread* GuiThread::get() {
  if (auto* g = gReady.load(std::memory_order_acquire)) return g;
  std::unique_lock lk(gStartMu);
  if (gStart == StartState::NotStarted) {
    gStart = StartState::Starting;
    // Lives until the process ends, like the thread.
    auto* g = new GuiThread();
    g->impl_ = new Impl();
    g->impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g->impl_->wakeFd < 0) {
      gStart = StartState::Failed;
      return nullptr;
    }
    try {
      std::thread([g] { g->loop(); }).detach();
    } catch (const std::system_error&) {
      gStart = StartState::Failed;
      return nullptr;
    }
  }
  gStartCv.wait_for(lk, kReadyLimit, [] { return gStart != StartState::Starting; });
  return gReady.load(std::memory_order_acquire);
}

GuiThread* GuiThread::running() noexcept { return gReady.load(std::memory_order_acquire); }

bool GuiThread::onGuiThread() noexcept { return base::threadRole() == base::ThreadRole::PluginGui; }

void GuiThread::setCallLimit(std::chrono::milliseconds limit) noexcept {
  gCallLimitMs.store(limit.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds GuiThread::callLimit() noexcept {
  return std::chrono::milliseconds(gCallLimitMs.load(std::memory_order_relaxed));
}

bool GuiThread::stuck() const noexcept { return impl_->heldFor(callLimit(), Clock::now()); }

bool GuiThread::finishQueued() {
  auto* gui = running();
  return gui == nullptr || gui->callOrQueue([] {});
}

GuiThread::Outcome GuiThread::submit(const std::shared_ptr<Job>& job, bool keep) {
  if (onGuiThread()) {
    job->run();
    return Outcome::Done;
  }
  const auto limit = callLimit();
  const auto closeWait = std::min<Clock::duration>(kCloseWait, limit);
  const auto submitted = Clock::now();
  std::unique_lock lk(impl_->queueMu);
  if (!keep && impl_->heldFor(limit, submitted)) return Outcome::Busy;
  impl_->queue.push_back(job);
  wake();

  if (keep) {
    // Done, or left queued once work has held the thread past the close
    // wait (ours or another's: the thread is not moving on) or in all after
    // the limit. Pieces of work start without telling anyone, so the wait
    // looks again when the work in hand would reach the close wait.
    const auto giveUp = submitted + limit;
    for (;;) {
      if (job->state == kDone) return Outcome::Done;
      const auto now = Clock::now();
      if (now >= giveUp || impl_->heldFor(closeWait, now)) {
        return job->state == kQueued ? Outcome::Busy : Outcome::TimedOut;
      }
      impl_->doneCv.wait_until(lk, std::min(giveUp, impl_->working().value_or(now) + closeWait));
    }
  }

  // Until it starts, at most the limit: other work holds the thread, which is
  // no fault of ours; at once when that work runs past the limit (stuck).
  const auto startBy = submitted + limit;
  while (job->state == kQueued) {
    const auto now = Clock::now();
    if (now >= startBy || impl_->heldFor(limit, now)) {
      job->state = kDropped;
      return Outcome::Busy;
    }
    impl_->doneCv.wait_until(lk, std::min(startBy, impl_->working().value_or(now) + limit));
  }
  // Once it runs, it has the limit from its own start. Past it, it goes on
  // without us and keeps what it owns; the thread counts as stuck in it.
  if (impl_->doneCv.wait_until(lk, job->started + limit, [&] { return job->state == kDone; })) {
    return Outcome::Done;
  }
  return Outcome::TimedOut;
}

void GuiThread::wake() noexcept {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) already means "awake"; nothing else can fail here.
  [[maybe_unused]] auto n = ::write(impl_->wakeFd, &one, sizeof one);
}

GuiThread::Token GuiThread::watch(int fd, short events, FdHandler handler) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  const Token t = ++impl_->nextToken;
  impl_->watches.emplace(t, std::make_shared<Watch>(Watch{fd, events, false, std::move(handler)}));
  return t;
}

bool GuiThread::rewatch(Token t, short events) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  auto it = impl_->watches.find(t);
  if (it == impl_->watches.end()) return false;
  it->second->events = events;
  return true;
}

void GuiThread::unwatch(Token t) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  auto it = impl_->watches.find(t);
  if (it == impl_->watches.end()) return;
  if (it->second->ownsFd) ::close(it->second->fd);
  impl_->watches.erase(it);
}

GuiThread::Token GuiThread::addTimer(std::uint32_t periodMs, std::function<void()> tick) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return 0;
  itimerspec period{};
  period.it_interval.tv_sec = periodMs / 1000;
  period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
  period.it_value = period.it_interval;
  if (periodMs == 0 || timerfd_settime(fd, 0, &period, nullptr) != 0) {
    ::close(fd);
    return 0;
  }
  const Token t = watch(fd, POLLIN, [fd, tick = std::move(tick)](short) {
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) == sizeof expirations) tick();
  });
  impl_->watches[t]->ownsFd = true;
  return t;
}

void GuiThread::removeTimer(Token t) { unwatch(t); }

void GuiThread::addHook(std::function<void()> hook) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  impl_->hooks.push_back(std::move(hook));
}

void GuiThread::loop() {
  base::setThreadRole(base::ThreadRole::PluginGui);
  {
    std::lock_guard lk(gStartMu);
    gStart = StartState::Ready;
    gReady.store(this, std::memory_order_release);
  }
  gStartCv.notify_all();

  std::vector<pollfd> fds;
  std::vector<std::pair<Token, std::shared_ptr<Watch>>> polled;
  for (;;) {
    // Hooks may add work for themselves; run them by index.
    for (size_t i = 0; i < impl_->hooks.size(); ++i) {
      impl_->begin();
      impl_->hooks[i]();
    }

    fds.assign(1, pollfd{impl_->wakeFd, POLLIN, 0});
    polled.clear();
    for (const auto& [t, w] : impl_->watches) {
      fds.push_back(pollfd{w->fd, w->events, 0});
      polled.emplace_back(t, w);
    }
    impl_->workStart.store(0);
    // EINTR, or a transient shortage: nothing to do but wait again.
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t n = 0;
      [[maybe_unused]] auto r = ::read(impl_->wakeFd, &n, sizeof n);
      for (;;) {
        std::shared_ptr<Job> job;
        {
          std::lock_guard lk(impl_->queueMu);
          if (impl_->queue.empty()) break;
          job = std::move(impl_->queue.front());
          impl_->queue.pop_front();
          if (job->state == kDropped) continue;
          job->state = kRunning;
          job->started = impl_->begin();
        }
        job->run();
        {
          std::lock_guard lk(impl_->queueMu);
          job->state = kDone;
        }
        impl_->doneCv.notify_all();
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto& [t, w] = polled[i - 1];
      // A handler run earlier in this round may have removed this watch.
      if (!impl_->watches.contains(t)) continue;
      if (fds[i].revents & POLLNVAL) {
        // Closed without being unwatched: drop it rather than spin on it.
        impl_->watches.erase(t);
        continue;
      }
      impl_->begin();
      w->handler(fds[i].revents);
    }
  }
}

}  // namespace clap
