// The application object: the one object whose operations the page calls by
// name. The shell calls its hooks: OnStartup on a task of its own, OnDomReady
// when the page has loaded, OnShutdown on the main thread after the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gui_queue.h"
#include "app/self_tests.h"
#include "base/result.h"
#include "clap/records.h"

namespace clap {
class Instance;
}  // namespace clap

namespace engine {
class Context;
struct Engine;
}  // namespace engine

namespace app {

class Shell;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Once, on a task of its own while the page loads: opens the audio context
  // and builds the engine and the background work around it. Writes
  // "audio context failed: <error>" or "SOV ready — audio context up".
  void OnStartup(Shell* ctx);
  void OnDomReady(Shell* ctx);
  // On the main thread after the message loop: stops the watchdog, shuts the
  // engine down and closes the audio context.
  void OnShutdown(Shell* ctx);

  static std::string GetCurrentVersion();

  // Any thread; never wait. A request that does not fit (8 waiting) or comes
  // before the queue exists is dropped; OpenEffectGUI still answers true.
  bool OpenEffectGUI(const std::string& kind, std::int64_t index, std::int64_t slot,
                     const std::string& title);
  void CloseEffectGUI(const std::string& kind, std::int64_t index, std::int64_t slot);

  // The audio context and the engine; empty before OnStartup made them and
  // for good when the audio context failed. Page calls load them once.
  std::shared_ptr<engine::Context> audioContext() const { return actx.load(); }
  std::shared_ptr<engine::Engine> audioEngine() const { return engine.load(); }

  // ---- Effect chains and plug-ins (ops_effects.cpp) ----
  // Any thread. kind "ch" names channel `index`'s chain, any other kind bus
  // `index`'s; slot is the position in that chain. Plug-in calls that CLAP
  // keeps to its main thread wait for the plug-in GUI thread.
  // Every effect in the plug-in folders (starts the GUI thread when one is found).
  static std::vector<clap::PluginDesc> ScanClapPlugins();
  // Loads the plug-in (path resolved on this computer) into the slot, or
  // clears the slot when path or id is empty. Empty text on success, else
  // the error text ("engine not ready" before the engine exists).
  std::string SetEffectSlot(const std::string& kind, std::int64_t index, std::int64_t slot,
                            const std::string& path, const std::string& id);
  // The rest need the engine ("engine not ready"); an empty slot answers
  // the empty value.
  // The plug-in's state as padded base64; empty when it has none.
  base::Result<std::string> EffectState(const std::string& kind, std::int64_t index,
                                        std::int64_t slot);
  // false for an empty slot, text that is not base64 or decodes to nothing,
  // or a state the plug-in refuses.
  base::Result<bool> SetEffectState(const std::string& kind, std::int64_t index, std::int64_t slot,
                                    const std::string& state);
  // The list of clap::ParamInfo, or null for an empty slot.
  base::Result<nlohmann::json> GetEffectParams(const std::string& kind, std::int64_t index,
                                               std::int64_t slot);
  base::Result<> SetEffectParam(const std::string& kind, std::int64_t index, std::int64_t slot,
                                std::uint32_t paramId, double value);
  base::Result<bool> EffectHasGUI(const std::string& kind, std::int64_t index, std::int64_t slot);
  // Empty for an empty slot or an instance that is not active.
  base::Result<std::string> EffectParamText(const std::string& kind, std::int64_t index,
                                            std::int64_t slot, std::uint32_t paramId,
                                            double value);

 private:
  static constexpr std::size_t kGuiQueueSize = 8;

  void offerGui(guiRequest r);
  void editorLoop(std::stop_token stop);
  // The instance in a strip's effect slot, held for the caller; null for a
  // missing engine, strip or slot (effectInst).
  std::shared_ptr<clap::Instance> effectInst(const std::string& kind, std::int64_t index,
                                             std::int64_t slot) const;

  std::atomic<Shell*> shell_{nullptr};  // ctx: set first thing by OnStartup
  std::atomic<std::shared_ptr<engine::Context>> actx;
  std::atomic<std::shared_ptr<engine::Engine>> engine;
  std::atomic<bool> mini_{false};  // miniMode: the window shows the mini mixer
  std::int64_t winW = 0, winH = 0, winX = 0, winY = 0;  // applied at start
  bool winPos = false;                                  // a stored position was applied
  std::function<void()> watchStop;                      // the watchdog's stop
  std::atomic<std::shared_ptr<GuiQueue>> guiReq;        // made by OnStartup
  SelfTests selfTests_;                                 // asked for at start-up

  std::jthread editorThread_;  // last: stopped and joined first
};

}  // namespace app
