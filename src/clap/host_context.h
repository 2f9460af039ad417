// The host as one plug-in instance sees it: the clap_host record with its
// callbacks and extensions ("clap.gui", "clap.timer-support",
// "clap.thread-check", "clap.posix-fd-support", "clap.audio-ports"), the
// plug-in's timers and file descriptors, and its editor window.
//
// Threads: create(), destroyPlugin() and destruction on the GUI thread. The
// plug-in may call the host from any thread; callbacks that need the GUI
// thread hand their work to it and wait, except request_callback, which only
// flags the request (safe on audio threads) and has on_main_thread run on the
// GUI thread later. "clap.thread-check" answers from the calling thread's
// base::ThreadRole: the PluginGui role is CLAP's main thread, the Audio role
// its audio thread.
#pragma once

#include "clap/clap_abi.h"
#include "clap/editor_window.h"
#include "clap/gui_thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace clap {

class HostContext {
 public:
  static constexpr int kTimerSlots = 16;
  static constexpr std::uint32_t kMinTimerPeriodMs = 15;

  // GUI thread: creates plug-in id with the factory and initialises it; null
  // when the factory or the plug-in's init refuses.
  static std::unique_ptr<HostContext> create(const clap_plugin_factory_t* factory,
                                             const char* id);
  // GUI thread: stops the timers and fd watches still registered.
  ~HostContext();
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  // The plug-in after a successful init; null before and after destroyPlugin.
  const clap_plugin_t* plugin() const noexcept { return plugin_; }
  // GUI thread: the plug-in's destroy.
  void destroyPlugin();

  // The plug-in's extension id, or null (also without plug-in).
  template <class T>
  const T* ext(const char* id) const noexcept {
    if (plugin_ == nullptr || plugin_->get_extension == nullptr) return nullptr;
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }

  // GUI thread: the open editor window, null when closed.
  std::unique_ptr<EditorWindow> editor;
  // Set once at load: the plug-in offers an embedded "x11" editor.
  std::atomic<bool> hasGui{false};

 private:
  HostContext();
  static HostContext* from(const clap_host_t* h) noexcept;
  static const void* getExtension(const clap_host_t* h, const char* id);
  static void requestCallback(const clap_host_t* h);
  static bool registerTimer(const clap_host_t* h, std::uint32_t periodMs, clap_id* id);
  static bool unregisterTimer(const clap_host_t* h, clap_id id);
  static bool registerFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags);
  static bool modifyFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags);
  static bool unregisterFd(const clap_host_t* h, int fd);
  static bool requestResize(const clap_host_t* h, std::uint32_t width, std::uint32_t height);
  // Wakes the GUI thread's hook; lock-free.
  static void askGui() noexcept;
  static void serviceCallbacks();

  struct Timer {
    clap_id id = 0;
    GuiThread::Token token = 0;  // 0: free slot
  };

  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  std::atomic<bool> callbackRequested_{false};
  std::atomic<std::uint64_t> resizeRequested_{0};  // packed size, 0: none
  // GUI thread only.
  std::array<Timer, kTimerSlots> timers_{};
  clap_id nextTimerId_ = 0;
  std::map<int, GuiThread::Token> fds_;
};

}  // namespace clap
