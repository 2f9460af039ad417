// One connection to PipeWire for the native device layer: a pw_thread_loop
// that runs the connection's events, a context whose data loop runs the
// process callbacks of its streams in the graph's real-time cycle, and the
// server's audio nodes by name (node.name, the name libpulse lists them by).
//
// Thread contract:
//   - connect(), the destructor: control threads.
//   - Lock, waitFor(), sync(), nodeId(), registry(): control threads;
//     waitFor(), sync() and nodeId() with the Lock held. Waits end at their
//     limit, or sooner when the calling thread's base::WaitBudget does.
//   - alive(), schedText(): any thread.
//   - barrier(): control threads with the Lock held, never the data loop's
//     own: the data loop takes calls from one thread at a time (the library's
//     own come from the loop thread, which holds the Lock while it runs);
//     two callers at once can corrupt its queue or wait for ever.
#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/pulse/sched_note.h"

namespace pulse {

class PwConnection {
 public:
  // Connects to the server of PIPEWIRE_RUNTIME_DIR (else XDG_RUNTIME_DIR)
  // and learns its nodes, within `limit`. `number` names the connection in
  // diagnostics. The data loop's thread takes the Audio role and asks for
  // real-time scheduling unless the library already granted it.
  static base::Result<std::unique_ptr<PwConnection>> connect(std::chrono::milliseconds limit, int number);
  ~PwConnection();
  PwConnection(const PwConnection&) = delete;
  PwConnection& operator=(const PwConnection&) = delete;

  pw_core* core() const { return core_; }
  pw_registry* registry() const { return registry_; }
  // False once the connection failed (server gone).
  bool alive() const { return alive_.load(std::memory_order_acquire); }
  int number() const { return number_; }
  // What the data loop's thread was granted ("real-time FIFO 88").
  std::string schedText() const { return sched_.text(); }

  class Lock {
   public:
    explicit Lock(const PwConnection& c) : c_(c) { pw_thread_loop_lock(c_.loop_); }
    ~Lock() { pw_thread_loop_unlock(c_.loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    const PwConnection& c_;
  };

  // Waits (lock held) until pred() holds or `limit` passed; pred() at the end.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) const;
  // Wakes waiters; callbacks call it after changing what a waiter tests.
  void signal() const { pw_thread_loop_signal(loop_, false); }
  // Waits (lock held) until the server has answered a round trip, so every
  // object it announced before is known here; false when `limit` passed or
  // the connection broke first.
  bool sync(std::chrono::milliseconds limit);
  // The audio node named `name` as last announced; nullopt when none is
  // known (a node made a moment ago may be known only after sync()).
  std::optional<std::uint32_t> nodeId(const std::string& name) const;
  // Returns once the data loop has finished whatever it was running: no
  // process callback that began before the call is still running after it.
  // Lock held.
  void barrier() const;
  // Data loop: notes a process callback at `nowNs` (steady clock) of a
  // stream whose cycle is `cycleNs` long; true when the loop had stalled
  // before it: no callback for over a cycle and a half before this one or
  // before the others of the same wake-up.
  bool processed(std::int64_t nowNs, std::int64_t cycleNs) noexcept;

 private:
  PwConnection() = default;
  static void onGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* self, std::uint32_t id);
  static void onDone(void* self, std::uint32_t id, int seq);
  static void onError(void* self, std::uint32_t id, int seq, int res, const char* message);
  // The data loop's thread, first thing: the role of a device callback
  // thread and the scheduling the library's real-time module gave it, or
  // else ours.
  static int onDataThread(spa_loop*, bool, std::uint32_t, const void*, size_t, void* self);
  void noteSched();

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook coreHook_{};
  spa_hook registryHook_{};
  int number_ = 0;
  int synced_ = -1;  // the sequence number of the last core sync answered
  std::map<std::uint32_t, std::string> nodes_;  // loop thread, or under the Lock
  std::atomic<bool> alive_{false};
  SchedNote sched_;
  // Data loop only.
  std::int64_t lastProcessNs_ = 0;
  bool lastStalled_ = false;
};

}  // namespace pulse
