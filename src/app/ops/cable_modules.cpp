#include "app/ops/cable_modules.h"

#include "engine/server_modules.h"

namespace app {

void CableModules::add(std::uint32_t module) {
  std::lock_guard lk(mu_);
  modules_.push_back(module);
}

void CableModules::keep() {
  std::lock_guard lk(mu_);
  modules_.clear();
}

void CableModules::unload(engine::Context* ac) {
  std::lock_guard lk(mu_);
  if (ac) {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) (void)engine::unloadServerModule(*ac, *it);
  }
  modules_.clear();
}

}  // namespace app
