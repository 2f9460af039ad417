/*
 * Builds the clap_host record each plug-in instance sees and routes its callbacks. Callbacks that
 * need the GUI thread (timers, fds) hand a lambda to GuiThread::call and wait, so timers_ and fds_
 * are only touched there. request_callback and request_resize only set atomics and wake the loop;
 * the hook serviceCallbacks later reads them for every context in gLive. create adds the context
 * to gLive before the plug-in exists but sets plugin_ only after init, so ticks and on_main_thread
 * find no plug-in until then.
 */
#include "clap/host_context.h"

#include "base/assert_role.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace clap {

namespace {

constexpr char kHostUrl[] = "https://sorvane.example/";

// Contexts whose plug-in may get on_main_thread (GUI thread only), and the
// flag that tells the GUI thread's hook that one of them asked for it or for
// a resize.
std::vector<HostContext*> gLive;
std::atomic<bool> gAsked{false};

// A requested editor size packed into one word for a lock-free hand-over;
// 0 means none (sizes are at least 1 after clamping, and the top bit marks
// the word as set).
constexpr std::uint64_t kSizeSet = std::uint64_t{1} << 63;
// Width is masked to 31 bits so it cannot reach the marker bit, and height fills the low 32 bits.
// For 800×600 the word is kSizeSet | 800<<32 | 600; serviceCallbacks clears kSizeSet and shifts
// right 32 for 800, and truncates to 32 bits for 600. Even 0×0 packs to a non-zero word.
std::uint64_t packSize(std::uint32_t w, std::uint32_t h) {
  return kSizeSet | (static_cast<std::uint64_t>(w & 0x7fffffffu) << 32) | h;
}

short pollEvents(clap_posix_fd_flags_t f) {
  short e = 0;
  if (f & CLAP_POSIX_FD_READ) e |= POLLIN;
  if (f & CLAP_POSIX_FD_WRITE) e |= POLLOUT;
  return e;  // poll reports errors without being asked
}

// POLLNVAL never gets here: the loop drops such watches before calling handlers.
clap_posix_fd_flags_t fdFlags(short revents) {
  clap_posix_fd_flags_t f = 0;
  if (revents & POLLIN) f |= CLAP_POSIX_FD_READ;
  if (revents & POLLOUT) f |= CLAP_POSIX_FD_WRITE;
  if (revents & (POLLERR | POLLHUP)) f |= CLAP_POSIX_FD_ERROR;
  return f;
}

}  // namespace

// host_data points back at this object, which is how from() finds the context in every callback.
// request_restart and request_process are accepted and ignored.
HostContext::HostContext() {
  host_.clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION};
  host_.host_data = this;
  host_.name = "Sorvane X";
  host_.vendor = "Quorin";
  host_.url = kHostUrl;
  host_.version = "1.42.000";
  host_.get_extension = &HostContext::getExtension;
  host_.request_restart = [](const clap_host_t*) {};
  host_.request_process = [](const clap_host_t*) {};
  host_.request_callback = &HostContext::requestCallback;
}

std::unique_ptr<HostContext> HostContext::create(const clap_plugin_factory_t* factory,
                                                 const char* id) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  if (factory == nullptr || factory->create_plugin == nullptr) return nullptr;
  // The function-local static runs its lambda once per process, so serviceCallbacks becomes a hook
  // only on the first create.
  static const bool hooked = [] {
    GuiThread::running()->addHook(&HostContext::serviceCallbacks);
    return true;
  }();
  (void)hooked;
  std::unique_ptr<HostContext> ctx(new HostContext());
  // Listed before create_plugin so that a callback or resize request made during creation or init
  // already finds its context.
  gLive.push_back(ctx.get());
  const clap_plugin_t* p = factory->create_plugin(factory, &ctx->host_, id);
  // Returning drops ctx, and its destructor takes it out of gLive again.
  if (p == nullptr) return nullptr;
  if (p->init == nullptr || !p->init(p)) {
    // plugin_ was never set, so destroy is called directly rather than through destroyPlugin.
    if (p->destroy != nullptr) p->destroy(p);
    return nullptr;
  }
  // Only now do timer ticks and main-thread callbacks reach the plug-in.
  ctx->plugin_ = p;
  return ctx;
}

HostContext::~HostContext() {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  auto* gui = GuiThread::running();
  for (auto& t : timers_) {
    // A token of 0 marks a free slot. Plug-in fds are only unwatched, not closed.
    if (t.token != 0) gui->removeTimer(t.token);
  }
  for (const auto& [fd, token] : fds_) gui->unwatch(token);
  // From here serviceCallbacks no longer visits this context.
  std::erase(gLive, this);
}

void HostContext::destroyPlugin() {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  const clap_plugin_t* p = plugin_;
  // Cleared first, so ext() and serviceCallbacks see no plug-in from now on, and a second call
  // does nothing.
  plugin_ = nullptr;
  if (p != nullptr && p->destroy != nullptr) p->destroy(p);
}

HostContext* HostContext::from(const clap_host_t* h) noexcept {
  return h == nullptr ? nullptr : static_cast<HostContext*>(h->host_data);
}

const void* HostContext::getExtension(const clap_host_t*, const char* id) {
  // Built once and shared by every instance. Of the gui callbacks only request_resize does
  // anything; the rest answer false or nothing.
  static const clap_host_gui_t gui{
      [](const clap_host_t*) {},
      &HostContext::requestResize,
      [](const clap_host_t*) { return false; },
      [](const clap_host_t*) { return false; },
      [](const clap_host_t*, bool) {},
  };
  static const clap_host_timer_support_t timers{&HostContext::registerTimer,
                                                &HostContext::unregisterTimer};
  static const clap_host_thread_check_t threads{
      [](const clap_host_t*) { return GuiThread::onGuiThread(); },
      [](const clap_host_t*) { return base::threadRole() == base::ThreadRole::Audio; },
  };
  static const clap_host_posix_fd_support_t fds{&HostContext::registerFd, &HostContext::modifyFd,
                                                &HostContext::unregisterFd};
  // The ports never change while an instance lives, so no rescan is offered.
  static const clap_host_audio_ports_t ports{
      [](const clap_host_t*, std::uint32_t) { return false; },
      [](const clap_host_t*, std::uint32_t) {},
  };
  // Unknown ids, and null, answer null.
  if (id == nullptr) return nullptr;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threads;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fds;
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &ports;
  return nullptr;
}

void HostContext::requestCallback(const clap_host_t* h) {
  HostContext* ctx = from(h);
  if (ctx == nullptr) return;
  ctx->callbackRequested_.store(true, std::memory_order_release);
  askGui();
}

void HostContext::askGui() noexcept {
  auto* gui = GuiThread::running();
  // Only the first request since the last service writes the eventfd; later ones find gAsked
  // already true and skip the wake.
  if (gui != nullptr && !gAsked.exchange(true, std::memory_order_acq_rel)) gui->wake();
}

void HostContext::serviceCallbacks() {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  // gAsked is cleared before the scan, so a request made during it sets the flag again and the
  // next round of hooks sees it.
  if (!gAsked.exchange(false, std::memory_order_acq_rel)) return;
  // By index: an on_main_thread may not end an instance, but it may ask again.
  for (size_t i = 0; i < gLive.size(); ++i) {
    HostContext* ctx = gLive[i];
    // The exchange takes the latest size and clears it; a size asked for while no editor is open
    // is dropped.
    if (const std::uint64_t size = ctx->resizeRequested_.exchange(0, std::memory_order_acq_rel);
        size != 0 && ctx->editor) {
      ctx->editor->resize(static_cast<std::uint32_t>((size & ~kSizeSet) >> 32),
                          static_cast<std::uint32_t>(size));
    }
    if (!ctx->callbackRequested_.exchange(false, std::memory_order_acq_rel)) continue;
    const clap_plugin_t* p = ctx->plugin_;
    // on_main_thread runs only after init succeeded and before destroyPlugin.
    if (p != nullptr && p->on_main_thread != nullptr) p->on_main_thread(p);
  }
}

bool HostContext::registerTimer(const clap_host_t* h, std::uint32_t periodMs, clap_id* id) {
  HostContext* ctx = from(h);
  auto* gui = GuiThread::running();
  if (ctx == nullptr || gui == nullptr || id == nullptr) return false;
  // Claimed on the GUI thread, so registrations from several threads of one
  // plug-in never share a slot.
  const auto made = gui->call([ctx, gui, periodMs]() -> std::optional<clap_id> {
    auto slot = std::find_if(ctx->timers_.begin(), ctx->timers_.end(),
                             [](const Timer& t) { return t.token == 0; });
    if (slot == ctx->timers_.end()) return std::nullopt;
    // Ids only grow, so a freed slot never hands out an id used before.
    const clap_id newId = ++ctx->nextTimerId_;
    // Periods below the minimum are raised. For example 5 ms, or 0, becomes 15 ms, so addTimer
    // never refuses a period of 0 from here.
    const auto token = gui->addTimer(std::max(periodMs, kMinTimerPeriodMs), [ctx, newId] {
      const auto* ts = ctx->ext<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
      // The extension is looked up on each tick, so ticks stop reaching the plug-in once plugin_
      // is cleared.
      if (ts != nullptr && ts->on_timer != nullptr) ts->on_timer(ctx->plugin_, newId);
    });
    if (token == 0) return std::nullopt;
    *slot = Timer{newId, token};
    return newId;
  });
  if (!made || !*made) return false;
  *id = **made;
  return true;
}

bool HostContext::unregisterTimer(const clap_host_t* h, clap_id id) {
  HostContext* ctx = from(h);
  auto* gui = GuiThread::running();
  // Answers true even without context, without a matching id, or when the call could not run.
  if (ctx == nullptr || gui == nullptr) return true;
  gui->call([ctx, gui, id] {
    for (auto& t : ctx->timers_) {
      if (t.token != 0 && t.id == id) {
        gui->removeTimer(t.token);
        t = Timer{};
      }
    }
  });
  return true;
}

bool HostContext::registerFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
  HostContext* ctx = from(h);
  auto* gui = GuiThread::running();
  if (ctx == nullptr || gui == nullptr || fd < 0) return false;
  return gui->call([ctx, gui, fd, flags] {
           // One watch per fd per instance: registering the same fd again fails instead of
           // replacing the handler.
           if (ctx->fds_.contains(fd)) return false;
           ctx->fds_[fd] = gui->watch(fd, pollEvents(flags), [ctx, fd](short revents) {
             const auto* fs = ctx->ext<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
             if (fs != nullptr && fs->on_fd != nullptr) fs->on_fd(ctx->plugin_, fd, fdFlags(revents));
           });
           return true;
         })
      .value_or(false);
}

bool HostContext::modifyFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
  HostContext* ctx = from(h);
  auto* gui = GuiThread::running();
  if (ctx == nullptr || gui == nullptr) return false;
  return gui->call([ctx, gui, fd, flags] {
           auto it = ctx->fds_.find(fd);
           // The fd keeps its token; only its poll events change.
           return it != ctx->fds_.end() && gui->rewatch(it->second, pollEvents(flags));
         })
      .value_or(false);
}

bool HostContext::unregisterFd(const clap_host_t* h, int fd) {
  HostContext* ctx = from(h);
  auto* gui = GuiThread::running();
  if (ctx == nullptr || gui == nullptr) return false;
  return gui->call([ctx, gui, fd] {
           auto it = ctx->fds_.find(fd);
           if (it == ctx->fds_.end()) return false;
           gui->unwatch(it->second);
           ctx->fds_.erase(it);
           return true;
         })
      .value_or(false);
}

// Any thread, audio threads included: the latest size waits for the GUI
// thread's hook, like request_callback.
bool HostContext::requestResize(const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
  HostContext* ctx = from(h);
  // Like request_callback, the latest size wins and the request always answers true, even without
  // context.
  if (ctx == nullptr) return true;
  ctx->resizeRequested_.store(packSize(width, height), std::memory_order_release);
  askGui();
  return true;
}

}  // namespace clap
