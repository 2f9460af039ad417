#include "engine/render.h"

#include <algorithm>
#include <cmath>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/meter.h"

namespace engine {

namespace {

// Every channel's ring for this bus added into out at unity (send levels were
// applied by the strips); rings of channels that do not feed the bus are
// absent.
void mixRings(Engine& e, int index, std::span<float> out) noexcept {
  for (channel* ch : e.channelsSnapshot()) {
    ringBuffer* ring = ch->rings[static_cast<std::size_t>(index)].load(std::memory_order_seq_cst);
    if (ring) ring->ReadAdd(out, 1.0f, 1.0f);
  }
}

}  // namespace

void renderBus(Engine& e, int index, bus& b, std::span<float> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0f);
  if (b.meterReset.take()) b.rt.meterEnv = 0;

  if (b.muted.load(std::memory_order_relaxed)) {
    // Keep consuming the rings so no backlog builds; unmuted, the channels'
    // current audio is heard at once.
    mixRings(e, index, out);
    std::fill(out.begin(), out.end(), 0.0f);
    b.level.store(-120, std::memory_order_relaxed);
    // The network sender and browser tap receive the silent block here.
    return;
  }
  mixRings(e, index, out);

  const bool eqOn = b.eqOn.load(std::memory_order_relaxed);
  const bool peqOn = b.peqOn.load(std::memory_order_relaxed);
  const bool limitOff = b.limitOff.load(std::memory_order_relaxed);
  const auto g = static_cast<float>(b.faderLin.load(std::memory_order_relaxed));
  const std::size_t frames = out.size() / 2;
  double sum = 0;
  double reduction = 0;
  for (std::size_t at = 0; at < frames; at += kBusFrames) {
    const std::size_t n = std::min(kBusFrames, frames - at);
    std::span<float> L(b.rt.mixL.data(), n);
    std::span<float> R(b.rt.mixR.data(), n);
    std::span<float> o = out.subspan(2 * at, 2 * n);
    splitStereo(o, L, R);
    // Test noise, then the alignment chirp, replace the mix here.
    if (eqOn) b.eq.Process(L, R);
    if (peqOn && b.peq.Active()) b.peq.Process(L, R);
    b.fx.process(L, R);
    if (b.xover.Active()) b.xover.Process(L, R);
    b.delay.Process(L, R);
    scaleStereo(L, R, g);
    if (!limitOff) {
      b.limiter.Process(L, R);
      reduction = std::max(reduction, b.limiter.ReductionDB());
    }
    // The analyser's feed (mono mix) goes here.
    joinClipped(L, R, o);
    sum += sumSquares(o);
    // The loudness meter takes the limited, unclipped L and R here.
  }
  b.gainRed.store(reduction, std::memory_order_relaxed);
  if (frames > 0) {
    const double rms = std::sqrt(sum / static_cast<double>(out.size()));
    b.rt.meterEnv = meterFollow(b.rt.meterEnv, rms);
  }
  b.level.store(linTodB(b.rt.meterEnv), std::memory_order_relaxed);
  // The network sender's FIFO and the browser tap take `out` here.
}

}  // namespace engine
