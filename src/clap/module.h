// CLAP module files (".clap" shared objects), one per real path.
//
// A module is loaded and its entry initialised once, however many scans and
// instances use it; the entry's deinit and the unload follow the last
// release. Per module, init and deinit strictly alternate: an open() that
// comes while the module is being closed waits until the deinit has
// returned, then initialises it afresh. Loading and entry calls run on the
// GUI thread. Only regular files (or links to them) are loaded: a FIFO or a
// device named like a module would block the thread in the loader.
//
// An entry whose init runs past the GUI thread's call limit is not lost:
// its opener gets no module, but once the init returns the module is ready
// for the next open (unused until then).
//
// Threads: open() from any thread except the GUI thread; the last release
// from any thread (on the GUI thread its deinit runs at once; elsewhere it
// is queued there and waited for as a close is, see GuiThread::callOrQueue).
#pragma once

#include "clap/clap_abi.h"
#include "clap/gui_thread.h"

#include <memory>
#include <string>

namespace clap {

class Module {
 public:
  struct Opened {
    // Null when the module could not be had; see outcome.
    std::shared_ptr<Module> module;
    // Done without a module: it cannot be loaded (silently), it has no
    // "clap_entry", no init, or its init refuses (then "[clap] <path>: no
    // clap_entry or init failed" goes to standard error). Busy: the GUI
    // thread is held by other work. TimedOut: its init is still running past
    // the call limit.
    GuiThread::Outcome outcome = GuiThread::Outcome::Done;
  };
  // The module at path, shared with every other user of the same real path.
  static Opened open(const std::string& path);

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The entry's "clap.plugin-factory", or null.
  const clap_plugin_factory_t* factory() const;
  const std::string& realPath() const { return realPath_; }

 private:
  Module() = default;
  ~Module() = default;
  // Drops one user; the last one deinitialises and unloads the module.
  static void release(Module* m);

  std::string realPath_;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
};

}  // namespace clap
