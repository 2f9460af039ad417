// The desktop shell as the application object sees it: window operations,
// dialogs, quit and events to the page. Implemented by the GTK shell and by
// the test shell.
//
// Thread contract: every method may be called from any thread; window and
// dialog calls are carried out on the shell's main thread and wait for it.
// Never call the shell while holding the engine lock.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace app {

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with a JSON payload to the page; never waits for it.
  virtual void Emit(const std::string& name, const nlohmann::json& payload) = 0;
  // Ends the window message loop; OnShutdown follows on the main thread.
  virtual void Quit() = 0;
};

}  // namespace app
