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

  std::shared_ptr<Module> m(new Module());
  m->realPath_ = real;
  bool ok = false;
  gui->call([&] {
    m->handle_ = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m->handle_ == nullptr) return;
    const auto* e = static_cast<const clap_plugin_entry_t*>(::dlsym(m->handle_, "clap_entry"));
    // A module built against an older major version speaks another ABI.
    if (e != nullptr && e->clap_version.major >= 1 && e->init != nullptr &&
        e->init(real.c_str())) {
      m->entry_ = e;
      ok = true;
      return;
    }
    fmt::print(stderr, "[clap] {}: no clap_entry or init failed\n", path);
    std::fflush(stderr);
    ::dlclose(m->handle_);
    m->handle_ = nullptr;
  });
  if (!ok) return nullptr;
  gCache[real] = m;
  return m;
}

Module::~Module() {
  if (entry_ == nullptr) return;
  std::lock_guard lk(gCacheMu);
  if (auto it = gCache.find(realPath_); it != gCache.end() && it->second.expired()) {
    gCache.erase(it);
  }
  auto close = [this] {
    if (entry_->deinit != nullptr) entry_->deinit();
    ::dlclose(handle_);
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
