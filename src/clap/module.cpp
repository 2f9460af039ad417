#include "clap/module.h"

#include "clap/gui_thread.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

namespace clap {

namespace {

// What a real path is doing. Opening and Closing are in the GUI thread's
// hands; Lost means an init or deinit never returned, so the module can never
// be initialised again.
enum class Stage { Opening, Ready, Closing, Lost };

struct Entry {
  Stage stage = Stage::Opening;
  int users = 0;
  Module* module = nullptr;  // set while Ready and Closing
};

// The lock is never held while waiting for the GUI thread, so a release on
// the GUI thread never waits for a caller that waits for it.
struct Cache {
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, Entry> entries;
};

// Lives until the process ends: a module may be released during exit.
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

std::string realPathOf(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

}  // namespace

std::shared_ptr<Module> Module::open(const std::string& path) {
  const std::string real = realPathOf(path);
  if (real.empty()) return nullptr;
  auto* gui = GuiThread::get();
  if (gui == nullptr) return nullptr;
  Cache& c = cache();
  const auto handOut = [](Module* m) { return std::shared_ptr<Module>(m, &Module::release); };
  {
    std::unique_lock lk(c.mu);
    // Another thread opening or closing it finishes first (or gives up
    // within the GUI thread's limits).
    const auto giveUp = std::chrono::steady_clock::now() + 2 * GuiThread::callLimit();
    for (auto it = c.entries.find(real); it != c.entries.end(); it = c.entries.find(real)) {
      Entry& e = it->second;
      if (e.stage == Stage::Ready) {
        ++e.users;
        return handOut(e.module);
      }
      if (e.stage == Stage::Lost) return nullptr;
      if (c.changed.wait_until(lk, giveUp) == std::cv_status::timeout) return nullptr;
    }
    c.entries[real] = Entry{Stage::Opening, 1, nullptr};
  }

  // The work answers plain values: an entry that does not return in time
  // stays loaded.
  struct Opened {
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
  };
  const auto opened = gui->attempt([real, path] {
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

  std::lock_guard lk(c.mu);
  c.changed.notify_all();
  Entry& e = c.entries[real];
  if (opened.outcome == GuiThread::Outcome::TimedOut) {
    e.stage = Stage::Lost;
    return nullptr;
  }
  if (!opened.value || opened.value->entry == nullptr) {
    c.entries.erase(real);
    return nullptr;
  }
  auto* m = new Module();
  m->realPath_ = real;
  m->handle_ = opened.value->handle;
  m->entry_ = opened.value->entry;
  e.module = m;
  e.stage = Stage::Ready;
  return handOut(m);
}

void Module::release(Module* m) {
  Cache& c = cache();
  {
    std::lock_guard lk(c.mu);
    Entry& e = c.entries.at(m->realPath_);
    if (--e.users > 0) return;
    e.stage = Stage::Closing;
  }
  // The entry that was initialised on the GUI thread is ended there; its
  // record goes only once deinit and unload have returned, so that a new
  // open() initialises the module only after that.
  // Late or queued, it still ends the module when it runs.
  GuiThread::running()->callOrQueue([m] {
    if (m->entry_->deinit != nullptr) m->entry_->deinit();
    ::dlclose(m->handle_);
    Cache& cc = cache();
    std::lock_guard lk(cc.mu);
    cc.entries.erase(m->realPath_);
    cc.changed.notify_all();
    delete m;
  });
}

const clap_plugin_factory_t* Module::factory() const {
  if (entry_ == nullptr || entry_->get_factory == nullptr) return nullptr;
  return static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

}  // namespace clap
