#include "engine/engine_settings.h"

#include <chrono>
#include <mutex>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"

namespace engine {

namespace {

// Every channel source, then every bus output, restarted with the current
// period and with their filter state cleared. Start errors are dropped: a
// stream that cannot start stays stopped for the watchdog to handle.
// Caller holds the engine lock.
void restartAllLocked(Engine& e) {
  for (auto& [id, ch] : e.channels) {
    stopChannelSource(*ch);
    ch->eq.Reset();
  }
  for (auto& [id, ch] : e.channels) (void)startCapture(e, *ch);
  for (std::size_t i = 0; i < kMaxBuses; ++i) {
    auto& b = e.buses[i];
    if (!b) continue;
    // Channels stop feeding a bus whose output is down (startPlayback
    // raises the flag again), so its rings do not fill while it is stopped.
    e.busUp[i].store(false);
    stopOutput(*b);
    b->resetChain();
    b->limiter.Reset();
  }
  // While eco mode suspends the outputs they stay stopped; the watchdog
  // reopens them once the outputs resume.
  if (e.suspended) return;
  for (int i = 0; i < kMaxBuses; ++i) {
    if (auto& b = e.buses[static_cast<std::size_t>(i)]) (void)startPlayback(e, i, *b);
  }
}

}  // namespace

bool validBufferFrames(std::int64_t n) {
  return n == 128 || n == 256 || n == 512 || n == 1024 || n == 2048;
}

std::int64_t SampleRateHz(Engine& e) {
  std::lock_guard lk(e.mu);
  return e.sampleRate;
}

std::int64_t BufferFrames(Engine& e) {
  std::lock_guard lk(e.mu);
  return e.bufferFrames;
}

void SetBufferFrames(Engine& e, std::int64_t frames) {
  if (!validBufferFrames(frames)) return;
  std::lock_guard lk(e.mu);
  if (frames == e.bufferFrames) return;
  e.bufferFrames = frames;
  restartAllLocked(e);
}

void WarmupToggle(Engine& e, base::Clock& clock) {
  const std::int64_t cur = BufferFrames(e);
  SetBufferFrames(e, cur == 256 ? 512 : 256);
  clock.sleepFor(std::chrono::milliseconds(350), {});
  SetBufferFrames(e, cur);
}

void RestartStreams(Engine& e) {
  std::lock_guard lk(e.mu);
  restartAllLocked(e);
  restartCueLocked(e);
}

Xruns XrunStats(Engine& e) {
  std::lock_guard lk(e.mu);
  Xruns x;
  for (auto& [id, ch] : e.channels) {
    if (ch->cfg.isNet()) continue;
    for (auto& slot : ch->rings) {
      if (const ringBuffer* r = slot.load()) {
        x.drops += r->Drops.load(std::memory_order_relaxed);
        x.underruns += r->Underruns.load(std::memory_order_relaxed);
      }
    }
  }
  return x;
}

void ResetXruns(Engine& e) {
  std::lock_guard lk(e.mu);
  for (auto& [id, ch] : e.channels) {
    for (auto& slot : ch->rings) {
      if (ringBuffer* r = slot.load()) {
        r->Drops.store(0, std::memory_order_relaxed);
        r->Underruns.store(0, std::memory_order_relaxed);
      }
    }
  }
}

std::int64_t HealCount(const Engine& e) { return e.healsTotal.load(); }
std::int64_t RatePinCount(const Engine& e) { return e.ratePins.load(); }
std::int64_t RateAdaptCount(const Engine& e) { return e.rateAdapts.load(); }
std::int64_t PinDeviceRates(Engine&) { return 0; }

}  // namespace engine
