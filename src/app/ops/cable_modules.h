// The server modules RouteSystemAudio loaded for the virtual cable: unloaded
// at shut-down, unless the user kept the cable as the system's output.
//
// Thread contract: any thread; each call holds the list's lock throughout.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace engine {
class Context;
}  // namespace engine

namespace app {

class CableModules {
 public:
  void add(std::uint32_t module);
  // The cable outlives the program: nothing is unloaded any more.
  void keep();
  // Unloads them newest first (the recording end depends on the sink) and
  // forgets them; without a context they are only forgotten.
  void unload(engine::Context* ac);

 private:
  std::mutex mu_;
  std::vector<std::uint32_t> modules_;  // mu_
};

}  // namespace app
