// CLAP module files (".clap" shared objects), one per real path.
//
// A module is loaded and its entry initialised once, however many scans and
// instances use it; the entry's deinit and the unload follow the last
// release. Loading and entry calls run on the GUI thread.
//
// Threads: open() and release of the last reference from any thread except
// the GUI thread (both wait for it while holding the cache lock).
#pragma once

#include "clap/clap_abi.h"

#include <memory>
#include <string>

namespace clap {

class Module {
 public:
  // The module at path, shared with every other user of the same real path.
  // Null when it cannot be loaded (silently), or when it has no "clap_entry",
  // no init, or its init refuses: then "[clap] <path>: no clap_entry or init
  // failed" goes to standard error.
  static std::shared_ptr<Module> open(const std::string& path);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The entry's "clap.plugin-factory", or null.
  const clap_plugin_factory_t* factory() const;
  const std::string& realPath() const { return realPath_; }

 private:
  Module() = default;
  std::string realPath_;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
};

}  // namespace clap
