#include "engine/engine_settings.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"

namespace engine {

namespace {

// What restarts once the old streams are out.
struct restarts {
  std::vector<std::int64_t> channels;
  bool outputs = false;
};

// Takes every channel source and bus output out, their filter state cleared
// (and the cue's output when `cue`). Caller holds the engine lock.
restarts stopAllLocked(Engine& e, Closing& gone, bool cue) {
  restarts r;
  for (auto& [id, ch] : e.channels) {
    stopChannelSource(e, *ch, gone);
    ch->eq.Reset();
    r.channels.push_back(id);
  }
  for (auto& b : e.buses) {
    if (!b) continue;
    // Channels stop feeding a bus whose output is down (its start raises the
    // flag again), so its rings do not fill while it is stopped.
    stopOutput(e, *b, gone);
    b->resetChain();
    b->limiter.Reset();
  }
  if (cue) stopCueLocked(e, gone);
  // While eco mode suspends the outputs they stay stopped; the watchdog
  // reopens them once the outputs resume.
  r.outputs = !e.suspended;
  return r;
}

// Every channel source, then every bus output (and the cue's when `cue`),
// started again with the current period. Start errors are dropped: a stream
// that cannot start stays stopped for the watchdog to handle.
void startAll(Engine& e, const restarts& r, bool cue) {
  for (auto id : r.channels) (void)startCapture(e, id);
  if (!r.outputs) return;
  for (int i = 0; i < kMaxBuses; ++i) (void)startPlayback(e, i);
  if (cue) (void)startCuePlayback(e);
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
  restarts r;
  {
    ChangeLock lk(e);
    if (frames == e.bufferFrames) return;
    e.bufferFrames = frames;
    r = stopAllLocked(e, lk.closing(), false);
  }
  startAll(e, r, false);
}

void WarmupToggle(Engine& e, base::Clock& clock) {
  const std::int64_t cur = BufferFrames(e);
  SetBufferFrames(e, cur == 256 ? 512 : 256);
  clock.sleepFor(std::chrono::milliseconds(350), {});
  SetBufferFrames(e, cur);
}

void RestartStreams(Engine& e) {
  restarts r;
  {
    ChangeLock lk(e);
    r = stopAllLocked(e, lk.closing(), true);
  }
  startAll(e, r, true);
}

Xruns XrunStats(Engine& e) {
  std::lock_guard lk(e.mu);
  Xruns x;
  for (auto& [id, ch] : e.channels) {
    if (ch->cfg.isNet()) continue;
    for (auto& slot : ch->rings) {
      if (const ringBuffer* r = slot.load(); r && r->primes.load(std::memory_order_relaxed) > 0) {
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
