/*
 * Implements the engine's locking helpers: freeing taken-out sources, the engine-lock guard,
 * source generations and the budgeted device-lock take.
 */
#include "engine/device_work.h"

#include <string>

#include "base/wait_budget.h"
#include "engine/engine.h"
#include "platform/pulse/loop.h"

namespace engine {

Closing::~Closing() {
  // Resets in the order add received them, so a source is freed before its feed.
  for (auto& h : held_) h.reset();
}

ChangeLock::ChangeLock(Engine& e) : lock_(e.mu) {}

std::uint64_t nextSourceGen(Engine& e) { return ++e.sourceGens; }

base::Result<std::unique_lock<std::timed_mutex>> takeDeviceLock(Engine& e, std::string_view kind) {
  std::unique_lock lk(e.devMu, std::defer_lock);
  // The lock not won within the thread's wait budget is reported as a timed-out opening.
  if (!base::WaitBudget::lock(lk)) return base::Error{std::string(kind) + " init: " + pa_strerror(PA_ERR_TIMEOUT)};
  return lk;
}

}  // namespace engine
