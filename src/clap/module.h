// CLAP module files (".clap" shared objects), one per real path.
//
// A module is loaded and its entry initialised once, however many scans and
// instances use it; the entry's deinit and the unload follow the last
// release. Per module, init and deinit strictly alternate: an open() that
// comes while the module is being closed waits until the deinit has
// returned, then initialises it afresh. Loading and entry calls run on the
// GUI thread.
//
// Threads: open() from any thread except the GUI thread; the last release
// from any thread (on the GUI thread its deinit runs at once; elsewhere it
// waits for the GUI thread, and when other work holds that thread the deinit
// is left queued there).
#pragma once

#include "clap/clap_abi.h"

#include <memory>
#include <string>

namespace clap {

class Module {
 public:
  // The module at path, shared with every other user of the same real path.
  // Null when it cannot be loaded (silently), when it has no "clap_entry", no
  // init, or its init refuses: then "[clap] <path>: no clap_entry or init
  // failed" goes to standard error. Also null when a previous init or deinit
  // of it never returned, or it is still being closed after the call limit.
  static std::shared_ptr<Module> open(const std::string& path);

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
