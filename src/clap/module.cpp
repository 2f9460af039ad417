#include "clap/module.h"

#include "base/regular_file.h"
#include "clap/gui_thread.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

namespace clap {

namespace {

// What a real path is doing. Opening and Closing are in the GUI thread's
// hands.
enum class Stage { Opening, Ready, Closing };

struct Entry {
  Stage stage = Stage::Opening;
  int users = 0;
  Module* module = nullptr;  // set while Ready and Closing
  bool late = false;         // Opening: its opener gave up, the init still runs
};

// Between an opener and its work on the GUI thread, which may finish after
// the opener gave up (guarded by the cache lock).
struct Claim {
  bool done = false;        // the work has run
  bool gone = false;        // the opener gave up before that
  Module* module = nullptr;  // what the work made, counted for the opener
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

Module::Opened Module::open(const std::string& path) {
  using Outcome = GuiThread::Outcome;
  const std::string real = realPathOf(path);
  // Checked without blocking: the loader itself would wait on a FIFO.
  if (real.empty() || !base::openRegularFile(real)) return {};
  auto* gui = GuiThread::get();
  if (gui == nullptr) return {};
  Cache& c = cache();
  const auto handOut = [](Module* m) { return std::shared_ptr<Module>(m, &Module::release); };
  {
    std::unique_lock lk(c.mu);
    // Another thread opening or closing it finishes first, unless the GUI
    // thread is stuck or this takes longer than that thread's limits allow.
    const auto giveUp = std::chrono::steady_clock::now() + 2 * GuiThread::callLimit();
    for (auto it = c.entries.find(real); it != c.entries.end(); it = c.entries.find(real)) {
      Entry& e = it->second;
      if (e.stage == Stage::Ready) {
        ++e.users;
        return {handOut(e.module)};
      }
      if (e.late) return {nullptr, Outcome::TimedOut};
      if (gui->stuck() || std::chrono::steady_clock::now() >= giveUp) return {nullptr, Outcome::Busy};
      // Looks again now and then: the thread may get stuck meanwhile.
      c.changed.wait_for(lk, std::chrono::milliseconds(20));
    }
    c.entries[real] = Entry{};
  }

  // The work settles the entry itself, so that an init that returns after
  // its opener gave up still leaves a usable module.
  auto claim = std::make_shared<Claim>();
  const auto opened = gui->attempt([real, path, claim] {
    const clap_plugin_entry_t* entry = nullptr;
    void* handle = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      const auto* e = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
      // A module built against an older major version speaks another ABI.
      if (e != nullptr && e->clap_version.major >= 1 && e->init != nullptr && e->init(real.c_str())) {
        entry = e;
      } else {
        fmt::print(stderr, "[clap] {}: no clap_entry or init failed\n", path);
        std::fflush(stderr);
        ::dlclose(handle);
      }
    }
    Cache& cc = cache();
    std::lock_guard lk(cc.mu);
    if (entry != nullptr) {
      auto* m = new Module();
      m->realPath_ = real;
      m->handle_ = handle;
      m->entry_ = entry;
      cc.entries[real] = Entry{Stage::Ready, claim->gone ? 0 : 1, m};
      claim->module = m;
    } else {
      cc.entries.erase(real);
    }
    claim->done = true;
    cc.changed.notify_all();
  });

  std::lock_guard lk(c.mu);
  if (claim->done) return claim->module != nullptr ? Opened{handOut(claim->module)} : Opened{};
  claim->gone = true;
  c.changed.notify_all();
  if (opened.outcome == Outcome::Busy) {
    // Dropped before it started: it never runs.
    c.entries.erase(real);
    return {nullptr, Outcome::Busy};
  }
  c.entries[real].late = true;
  return {nullptr, Outcome::TimedOut};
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
