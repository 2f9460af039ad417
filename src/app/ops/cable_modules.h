// The server modules RouteSystemAudio loaded for the virtual cable: unloaded
// at shut-down, unless the user kept the cable as the system's output, or
// the program quits for an update.
//
// A quit for an update hands the cable over: the new program already runs
// and records from it (the system's output may point at it too), so the
// modules stay and are noted in a hand-over file of the configuration
// folder. The next shut-down of a program that does not hand over unloads
// them with its own: each only while the server still has that module as it
// was loaded (a server started since may have given its index to another).
//
// Thread contract: any thread; each call holds the list's lock throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace engine {
class Context;
}  // namespace engine

namespace app {

// One module as it was loaded.
struct CableModule {
  std::uint32_t index = 0;
  std::string name;
  std::string args;
};

class CableModules {
 public:
  void add(CableModule m);
  // The cable outlives the program, with what was handed over to it:
  // nothing is unloaded any more.
  void keep(const std::filesystem::path& handOverFile);
  // Quitting for an update: the modules are added to the hand-over file
  // instead of being unloaded; unload does nothing from here on.
  void handOver(const std::filesystem::path& handOverFile);
  // Unloads the handed-over modules and the own ones, newest first (the
  // recording end depends on the sink), and forgets them; without a context
  // the own ones are only forgotten and the hand-over waits for a later
  // program.
  void unload(engine::Context* ac, const std::filesystem::path& handOverFile);

 private:
  std::mutex mu_;
  std::vector<CableModule> modules_;  // mu_
  bool handedOver_ = false;           // mu_
};

}  // namespace app
