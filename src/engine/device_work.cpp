#include "engine/device_work.h"

#include "engine/engine.h"

namespace engine {

Closing::~Closing() {
  for (auto& h : held_) h.reset();
}

ChangeLock::ChangeLock(Engine& e) : lock_(e.mu) {}

std::uint64_t nextSourceGen(Engine& e) { return ++e.sourceGens; }

}  // namespace engine
