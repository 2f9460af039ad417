// Shared set-up of the plug-in host tests: private search folders holding
// copies of the test plug-ins, and the plug-ins' control hook.
#pragma once

#include "base/result.h"
#include "clap/gui_thread.h"
#include "support/paths.h"
#include "test_plugin_control.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace hosttest {

namespace fs = std::filesystem;

inline std::string builtPlugin(const std::string& name) {
  return testsupport::binaryDir() + "/tests/clap/plugins/" + name + ".clap";
}

// A temporary folder tree: CLAP_PATH names <root>/a and <root>/b, HOME is
// <root>/home. Removed at the end.
class Folders {
 public:
  Folders() {
    char tmpl[] = "/tmp/sorv-clap-XXXXXX";
    root = fs::path(::mkdtemp(tmpl));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    fs::create_directories(root / "home");
    ::setenv("CLAP_PATH", ((root / "a").string() + ":" + (root / "b").string()).c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Copies the built module `name` to <root>/<rel> and returns that path.
  std::string install(const std::string& name, const std::string& rel) const {
    const fs::path to = root / rel;
    fs::create_directories(to.parent_path());
    fs::copy_file(builtPlugin(name), to, fs::copy_options::overwrite_existing);
    return to.string();
  }
  fs::path root;
};

// The control hook of one installed module copy (its own statics).
class Control {
 public:
  explicit Control(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) ADD_FAILURE() << ::dlerror();
  }
  ~Control() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  tp_control* operator->() const { return get(); }
  tp_control* get() const {
    return reinterpret_cast<tp_control* (*)()>(::dlsym(handle_, "tp_get_control"))();
  }
  template <class F>
  F* fn(const char* name) const {
    return reinterpret_cast<F*>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

template <class T>
T load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load();
}
template <class T>
void store(T& field, T v) {
  std::atomic_ref<T>(field).store(v);
}

// The GUI thread's call limit is the thread's decision; a short one keeps
// the tests of a held thread short.
struct ShortCallLimit {
  explicit ShortCallLimit(std::chrono::milliseconds limit = std::chrono::milliseconds(400)) {
    clap::GuiThread::setCallLimit(limit);
  }
  ~ShortCallLimit() { clap::GuiThread::setCallLimit(clap::GuiThread::kCallLimit); }
};

// How long f took.
template <class F>
std::chrono::milliseconds timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A LoadState answer in words: "accepted", "refused" or the error's text.
inline std::string loaded(const base::Result<bool>& r) {
  if (!r) return r.error().text;
  return *r ? "accepted" : "refused";
}

// Waits up to limit for cond; true when it held.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace hosttest
