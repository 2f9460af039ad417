// The system default output of the device context: one default sink serves
// every role on this platform.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/context.h"

#include "base/ascii.h"
#include "base/wait_budget.h"

namespace engine {

namespace {

// How long a new default may take to show: PipeWire's session manager, which
// applies it, is an ordinary process that a busy desktop runs late (a tenth
// of a second at four runnable threads per core).
constexpr auto kDefaultSettle = std::chrono::milliseconds(3000);

// An output named exactly `name`, else the first containing it in any case.
const pulse::DeviceRecord* chooseOutput(const std::vector<pulse::DeviceRecord>& sinks,
                                        const std::string& name) {
  for (const auto& s : sinks) {
    if (s.name == name) return &s;
  }
  const std::string want = base::asciiLower(name);
  for (const auto& s : sinks) {
    if (!s.name.empty() && base::asciiLower(s.name).find(want) != std::string::npos) return &s;
  }
  return nullptr;
}

}  // namespace

std::string Context::defaultOutputName() {
  base::WaitBudget budget(pulse::kQueryLimit);
  auto sinks = devices(DeviceType::Playback);
  if (!sinks) return {};
  std::string name;
  for (const auto& s : *sinks) {
    if (s.isDefault) name = s.name;
  }
  return name;
}

bool Context::setDefaultOutput(const std::string& name) {
  if (name.empty()) return false;
  auto sinks = devices(DeviceType::Playback);
  if (!sinks) return false;
  const pulse::DeviceRecord* chosen = chooseOutput(*sinks, name);
  if (!chosen) return false;
  const std::string server = chosen->id.name();
  if (server.empty()) return false;
  {
    std::unique_lock lk(enumMu_, std::defer_lock);
    if (!base::WaitBudget::lock(lk) || !native_ || !native_->setDefaultSink(server)) return false;
  }
  // The server may refuse quietly or pick another; only what it reports
  // counts. PipeWire's session manager applies the choice a moment later;
  // other queries go on meanwhile.
  const auto until = std::chrono::steady_clock::now() + kDefaultSettle;
  for (;;) {
    {
      std::unique_lock lk(enumMu_, std::defer_lock);
      if (!base::WaitBudget::lock(lk) || !native_) return false;
      auto now = native_->defaultSink();
      if (now && *now == server) return true;
      if (!now) return false;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Context::onDeviceChange(std::function<void()> f) {
  std::lock_guard lk(enumMu_);
  if (native_) native_->onChange(std::move(f));
}

}  // namespace engine
