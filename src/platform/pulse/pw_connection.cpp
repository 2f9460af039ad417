/*
 * Owns one PipeWire client connection: a thread loop, a context whose data loop is marked as the
 * audio thread, a core and a registry that tracks the names of Audio/ nodes. connect() builds
 * these in order and returns only after a core sync confirms the first burst of registry events
 * arrived. Event callbacks run on the loop thread, update synced_, alive_ and nodes_ and wake
 * waiters through signal(); waitFor() blocks a caller holding the loop lock until a predicate
 * holds or the deadline passes. barrier() drains the data loop, and processed() flags stalled
 * cycles from process timestamps.
 */
#include "platform/pulse/pw_connection.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/rt.h"
#include "base/wait_budget.h"

namespace pulse {

namespace {

// pw_init runs once per process however many connections are made.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

base::Error systemError(int err) { return base::Error{std::strerror(err)}; }

}  // namespace

// Runs on the data loop's thread through a blocking invoke, so role, denormal mode and scheduling
// apply to that thread, not the caller's.
int PwConnection::onDataThread(spa_loop*, bool, std::uint32_t, const void*, size_t, void* self) {
  base::setThreadRole(base::ThreadRole::Audio);
  base::disableDenormals();
  static_cast<PwConnection*>(self)->noteSched();
  return 0;
}

base::Result<std::unique_ptr<PwConnection>> PwConnection::connect(std::chrono::milliseconds limit,
                                                                  int number) {
  initLibrary();
  std::unique_ptr<PwConnection> c(new PwConnection);
  c->number_ = number;
  c->loop_ = pw_thread_loop_new("sov-pipewire", nullptr);
  // An early return drops `c`; the destructor checks each member for null, so partly built state
  // is torn down.
  if (!c->loop_) return systemError(errno);
  // The client configuration that loads the real-time module: the data
  // loop runs at real-time priority as the server's own threads do.
  c->context_ = pw_context_new(pw_thread_loop_get_loop(c->loop_),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (!c->context_) return systemError(errno);
  if (pw_thread_loop_start(c->loop_) < 0) return systemError(errno);
  pw_data_loop* data = pw_context_get_data_loop(c->context_);
  if (!data || !pw_data_loop_get_thread(data)) return systemError(ENOTSUP);
  // Held until return, so no core or registry event is dispatched until waitFor() releases it.
  Lock lk(*c);
  pw_data_loop_invoke(data, &PwConnection::onDataThread, 0, nullptr, 0, true, c.get());

  c->core_ = pw_context_connect(c->context_, nullptr, 0);
  if (!c->core_) return systemError(errno);
  static const pw_core_events coreEvents = {
      .version = PW_VERSION_CORE_EVENTS,
      .done = &PwConnection::onDone,
      .error = &PwConnection::onError,
  };
  pw_core_add_listener(c->core_, &c->coreHook_, &coreEvents, c.get());
  c->registry_ = pw_core_get_registry(c->core_, PW_VERSION_REGISTRY, 0);
  if (!c->registry_) return systemError(errno);
  static const pw_registry_events registryEvents = {
      .version = PW_VERSION_REGISTRY_EVENTS,
      .global = &PwConnection::onGlobal,
      .global_remove = &PwConnection::onGlobalRemove,
  };
  pw_registry_add_listener(c->registry_, &c->registryHook_, &registryEvents, c.get());
  // Set before the sync so a connection refused (onError clears alive_) is told apart from a
  // timeout.
  c->alive_.store(true, std::memory_order_release);
  // Every node is announced before the answer to this sync.
  if (!c->sync(limit)) return systemError(c->alive() ? ETIMEDOUT : ECONNREFUSED);
  return c;
}

// Call with the lock held; onDone matches the returned seq, and a broken connection ends the wait
// early but still reports failure.
bool PwConnection::sync(std::chrono::milliseconds limit) {
  const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
  return waitFor([this, seq] { return synced_ == seq || !alive(); }, limit) && alive();
}

PwConnection::~PwConnection() {
  // The loop stops first so no callback runs during teardown, which then goes registry, core,
  // context, loop, the reverse of creation.
  if (loop_) pw_thread_loop_stop(loop_);
  if (registry_) {
    spa_hook_remove(&registryHook_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (core_) {
    spa_hook_remove(&coreHook_);
    pw_core_disconnect(core_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

void PwConnection::noteSched() {
  // The graph's own real-time priority, as the library's module granted it
  // (FIFO 88 by default): a node below it waits behind every program's audio
  // threads, and the whole graph with it.
  base::SchedGrant g = base::schedOf(0);
  // Real-time is requested only when the thread lacks it; either grant is recorded.
  if (g.kind != base::SchedGrant::Realtime) g = base::requestRealtime();
  sched_.note(g);
}

bool PwConnection::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) const {
  timespec until{};
  // An absolute deadline in the loop's clock, so wakeups that find the predicate false do not
  // extend the total wait.
  pw_thread_loop_get_time(loop_, &until, std::chrono::nanoseconds(base::WaitBudget::left(limit)).count());
  while (!pred()) {
    if (pw_thread_loop_timed_wait_full(loop_, &until) == -ETIMEDOUT) break;
  }
  // Re-checked after a timeout, so a condition met at the last moment still counts.
  return pred();
}

std::optional<std::uint32_t> PwConnection::nodeId(const std::string& name) const {
  for (const auto& [id, n] : nodes_) {
    // Linear scan; with duplicate names the first found wins.
    if (n == name) return id;
  }
  return std::nullopt;
}

void PwConnection::barrier() const {
  // A blocking no-op invoke: returns once the data loop has run everything queued before it.
  pw_data_loop_invoke(
      pw_context_get_data_loop(context_), [](spa_loop*, bool, std::uint32_t, const void*, size_t, void*) { return 0; },
      0, nullptr, 0, true, nullptr);
}

void PwConnection::onGlobal(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                            const spa_dict* props) {
  if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
  const char* cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
  const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
  // Only nodes with a name and a media class beginning "Audio/" are tracked.
  if (!cls || !name || std::strncmp(cls, "Audio/", 6) != 0) return;
  static_cast<PwConnection*>(self)->nodes_[id] = name;
}

void PwConnection::onGlobalRemove(void* self, std::uint32_t id) {
  static_cast<PwConnection*>(self)->nodes_.erase(id);
}

void PwConnection::onDone(void* self, std::uint32_t id, int seq) {
  auto* c = static_cast<PwConnection*>(self);
  // Only the core's sync answers count; done events for other objects are ignored.
  if (id != PW_ID_CORE) return;
  c->synced_ = seq;
  c->signal();
}

void PwConnection::onError(void* self, std::uint32_t id, int, int res, const char*) {
  auto* c = static_cast<PwConnection*>(self);
  // The connection itself broke (server gone); other errors belong to one
  // object and reach its own listener.
  if (id == PW_ID_CORE && res == -EPIPE) c->alive_.store(false, std::memory_order_release);
  // Every error wakes waiters so they re-check their predicates.
  c->signal();
}

// Whether this process call is late: more than one and a half cycles after the last, or, right
// after a stall, under half a cycle after it. E.g. with a 10 ms cycle, a call 16 ms after the last
// is stalled, the next at 3 ms later is too, one 10 ms later is not; the first call never is.
bool PwConnection::processed(std::int64_t nowNs, std::int64_t cycleNs) noexcept {
  const std::int64_t since = nowNs - lastProcessNs_;
  const bool stalled =
      lastProcessNs_ != 0 && (since > cycleNs + cycleNs / 2 || (lastStalled_ && since < cycleNs / 2));
  lastProcessNs_ = nowNs;
  lastStalled_ = stalled;
  return stalled;
}

}  // namespace pulse
