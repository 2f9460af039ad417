// One loaded, activated CLAP plug-in (clap::Instance), and Load, which makes
// it. Its parameters, state, in-place processing and editor are defined in
// params.cpp, state.cpp, process.cpp and editor.cpp.
//
// Lifecycle: Load -> active -> Close (or destruction) -> closed for good.
// Every operation on a closed instance does nothing and answers the empty
// result.
//
// Threads:
// - Load, Close, Params, ParamText, SaveState, LoadState, HasGUI, OpenGUI,
//   CloseGUI: control tasks (never the GUI thread); they wait for the GUI
//   thread where CLAP asks for the main thread.
// - SetParam: any control task; several at once.
// - ProcessInPlace: one audio thread at a time; lock-free, allocation-free.
// - Close (and destruction) only once no audio thread can be inside, or
//   enter, ProcessInPlace of this instance.
//
// A plug-in whose own GUI-thread call runs past the thread's call limit is
// taken for hung: the call answers the empty result (or "clap: <id> is not
// responding"), and what it may still be using is never freed under it: its
// later clean-up waits in the GUI thread's queue behind the hung call. A
// call refused because other work holds the thread (another plug-in's call,
// callback, timer tick or fd handler) fails alone ("clap: <id> cannot be
// reached: the plug-in thread is busy") and marks nothing. Closing never
// waits long for a held thread: what it leaves runs once the thread is free.
#pragma once

#include "base/result.h"
#include "clap/clap_abi.h"
#include "clap/gui_thread.h"
#include "clap/pending_params.h"
#include "clap/records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clap {

class HostContext;
class Module;

class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Closes the editor, stops processing, deactivates and destroys the
  // plug-in and releases its module. A second Close does nothing.
  void Close();
  bool active() const noexcept { return active_.load(std::memory_order_acquire); }

  // Visible parameters (hidden and read-only ones left out), in the
  // plug-in's order; nullopt when closed. A list that cannot be read is an
  // error (one of the texts above), never an empty list.
  base::Result<std::optional<std::vector<ParamInfo>>> Params();
  // The plug-in's display text for value, empty when it has none.
  std::string ParamText(std::uint32_t id, double value);
  // Queues the value for the start of the next processed block (last value
  // wins per id, at most kMaxPending ids at once; more are dropped).
  void SetParam(std::uint32_t id, double value);

  // Runs the plug-in in place on one stereo block (left and right of equal
  // length). Blocks longer than the activated maximum are split; pending
  // parameter changes go with the first part. Non-finite output becomes 0.
  void ProcessInPlace(std::span<float> left, std::span<float> right) noexcept;
  // Samples the plug-in produced that were not finite and were zeroed.
  std::uint64_t nonFiniteSamples() const noexcept {
    return nonFinite_.load(std::memory_order_relaxed);
  }

  // The plug-in's state; nullopt when closed, or when the plug-in has no
  // state support or writes nothing. A state that cannot be read is an
  // error: "clap: <id> refused to save its state", or one of the texts above.
  base::Result<std::optional<std::vector<std::uint8_t>>> SaveState();
  // true when the plug-in accepted the bytes, false when it refused them (or
  // there were none, or it is closed). A plug-in that could not be asked is
  // an error, one of the texts above: the state is not loaded then either.
  base::Result<bool> LoadState(std::span<const std::uint8_t> bytes);

  // Whether the plug-in offers an embedded "x11" editor (probed at load, in
  // the same GUI-thread call that creates it).
  bool HasGUI() const;
  // Opens the editor in a window of ours with this title, or raises the one
  // that is open. true for an active instance, whatever the plug-in did.
  bool OpenGUI(std::string_view title);
  void CloseGUI();

 private:
  friend base::Result<std::unique_ptr<Instance>> Load(const std::string& path,
                                                      const std::string& id, int sampleRate,
                                                      int maxFrames);
  Instance() = default;
  // Runs f on the GUI thread (see GuiThread::attempt); a call of this
  // plug-in that runs past the limit marks it hung.
  template <class F>
  auto onGui(F f) {
    auto r = GuiThread::get()->attempt(std::move(f));
    if (r.outcome == GuiThread::Outcome::TimedOut) hung_.store(true);
    return r;
  }
  // The error of a call that got no answer.
  base::Error unanswered(GuiThread::Outcome outcome) const;
  // GUI thread: records whether the plug-in offers the editor we embed.
  static void probeGUI(HostContext& ctx);
  void closePlatformGUI();

  std::shared_ptr<Module> module_;
  std::unique_ptr<HostContext> ctx_;
  const clap_plugin_t* plugin_ = nullptr;
  std::string id_;
  std::atomic<bool> active_{false};
  std::atomic<bool> hung_{false};
  std::uint32_t maxFrames_ = 1;
  PendingParams pending_;
  std::atomic<std::uint64_t> nonFinite_{0};
};

// Loads plug-in id from the module at path and activates it for blocks of 1
// to maxFrames frames at sampleRate, then starts processing. Only modules
// inside a search folder are loaded (see InSearchFolder). A module that the
// GUI thread cannot open now (it is held, or the module's init still runs)
// is busy or not responding, never "cannot open". Errors:
// "clap: cannot open <path>", "clap: no factory in <path>",
// "clap: create failed for <id>", "clap: activate failed",
// "clap: start_processing failed", "clap: <id> is not responding",
// "clap: <id> cannot be reached: the plug-in thread is busy".
base::Result<std::unique_ptr<Instance>> Load(const std::string& path, const std::string& id,
                                             int sampleRate, int maxFrames);

}  // namespace clap
