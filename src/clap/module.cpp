#include "clap/module.h"

#include "clap/gui_thread.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace clap {

namespace {

// Held while a module is opened or closed, so that a module being released
// is never handed out again and init/deinit pairs never overlap.
std::mutex gCacheMu;
std::map<std::string, std::weak_ptr<Module>> gCache;

std::string realPathOf(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

}  // namespace

std::shared_ptr<Module> Module::open(const std::string& path) {
  const std::string real = realPathOf(path);
  if (real.empty()) return nullptr;
  std::lock_guard lk(gCacheMu);
  if (auto it = gCache.find(real); it != gCache.end()) {
    if (auto m = it->second.lock()) return m;
  }
  auto* gui = GuiThread::get();
  if (gui == nullptr) return nullptr;

  // The work answers plain values: a module whose entry does not return in
  // time stays loaded, and no module record is ever released on the GUI
  // thread (its destructor takes the cache lock this caller holds).
  struct Opened {
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
  };
  const auto opened = gui->call([real, path] {
    Opened o;
    o.handle = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (o.handle == nullptr) return o;
    const auto* e = static_cast<const clap_plugin_entry_t*>(::dlsym(o.handle, "clap_entry"));
    // A module built against an older major version speaks another ABI.
    if (e != nullptr && e->clap_version.major >= 1 && e->init != nullptr && e->init(real.c_str())) {
      o.entry = e;
      return o;
    }
    fmt::print(stderr, "[clap] {}: no clap_entry or init failed\n", path);
    std::fflush(stderr);
    ::dlclose(o.handle);
    return Opened{};
  });
  if (!opened || opened->entry == nullptr) return nullptr;
  std::shared_ptr<Module> m(new Module());
  m->realPath_ = real;
  m->handle_ = opened->handle;
  m->entry_ = opened->entry;
  gCache[real] = m;
  return m;
}

Module::~Module() {
  if (entry_ == nullptr) return;
  std::lock_guard lk(gCacheMu);
  if (auto it = gCache.find(realPath_); it != gCache.end() && it->second.expired()) {
    gCache.erase(it);
  }
  auto close = [entry = entry_, handle = handle_] {
    if (entry->deinit != nullptr) entry->deinit();
    ::dlclose(handle);
  };
  if (auto* gui = GuiThread::running()) {
    gui->call(close);
  } else {
    close();
  }
}

const clap_plugin_factory_t* Module::factory() const {
  if (entry_ == nullptr || entry_->get_factory == nullptr) return nullptr;
  return static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

}  // namespace clap
