#include "engine/render.h"

#include <algorithm>
#include <cmath>

#include "base/assert_role.h"
#include "engine/align.h"
#include "engine/bus.h"
#include "engine/bus_tap.h"
#include "engine/channel.h"
#include "engine/meter.h"
#include "engine/netaudio/netaudio_sender.h"
#include "engine/piece_frames.h"
#include "engine/ring.h"
#include "platform/pulse/device.h"

namespace engine {

namespace {

// Every channel's ring for this bus added into out at unity (send levels were
// applied by the strips); rings of channels that do not feed the bus are
// absent. After the bus's device ran dry, what the rings queued meanwhile is
// dropped rather than kept as delay.
void mixRings(Engine& e, int index, std::span<float> out) noexcept {
  const bool late = pulse::periodFollowsUnderrun();
  const std::int64_t burst = pulse::periodBurstFrames();
  const std::int64_t now = monoNs();  // one clock reading for the period's reads
  for (channel* ch : e.channelsSnapshot()) {
    ringBuffer* ring = ch->rings[static_cast<std::size_t>(index)].load();
    if (!ring) continue;
    if (late) ring->catchUp();
    ring->setBurst(burst);
    ring->ReadAdd(out, 1.0f, 1.0f, now);
  }
}

}  // namespace

void renderBus(Engine& e, int index, bus& b, std::span<float> out) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  std::fill(out.begin(), out.end(), 0.0f);
  if (b.meterReset.take()) b.rt.meterEnv = 0;
  tapHolder* const tap = b.web.load();
  netSender* const net = b.net.load();

  if (b.muted.load(std::memory_order_relaxed)) {
    // Keep consuming the rings so no backlog builds; unmuted, the channels'
    // current audio is heard at once.
    mixRings(e, index, out);
    std::fill(out.begin(), out.end(), 0.0f);
    b.level.store(-120, std::memory_order_relaxed);
    if (net) net->push(out);
    if (tap) tap->push(out, e.sampleRate);
    return;
  }
  mixRings(e, index, out);

  // Acquire: a reset requested on re-enable is seen with the switch.
  const bool eqOn = b.eqOn.load(std::memory_order_acquire);
  const bool peqOn = b.peqOn.load(std::memory_order_acquire);
  const bool limitOff = b.limitOff.load(std::memory_order_relaxed);
  const auto g = static_cast<float>(b.faderLin.load(std::memory_order_relaxed));
  dsp::PinkNoise* const noise = b.noiseOn.load(std::memory_order_acquire) ? b.noise.get() : nullptr;
  const double noiseLvl = b.noiseLvl.load(std::memory_order_relaxed);
  chirpPlayer* const chirp = b.alignChirp.load();
  const std::int64_t due = chirp ? blockDueNs() : 0;
  dsp::RTA* const rta = b.rtaOn.load(std::memory_order_acquire) ? b.rta.get() : nullptr;
  dsp::Loudness* const loud = b.loudOn.load(std::memory_order_acquire) ? b.loud.get() : nullptr;
  const std::size_t frames = out.size() / 2;
  double sum = 0;
  double reduction = 0;
  for (std::size_t at = 0; at < frames; at += kPieceFrames) {
    const std::size_t n = std::min(kPieceFrames, frames - at);
    std::span<float> L(b.rt.mixL.data(), n);
    std::span<float> R(b.rt.mixR.data(), n);
    std::span<float> o = out.subspan(2 * at, 2 * n);
    splitStereo(o, L, R);
    // Test noise, then the alignment chirp, replace the mix.
    if (noise) noise->Fill(L, R, noiseLvl);
    if (chirp) chirp->fill(L, R, due);
    const auto piece = at == 0 ? dsp::Piece::First : dsp::Piece::Rest;
    if (eqOn) b.eq.Process(L, R, piece);
    if (peqOn && b.peq.Active()) b.peq.Process(L, R, piece);
    b.fx.process(L, R);
    if (b.xover.Active()) b.xover.Process(L, R, piece);
    b.delay.Process(L, R);
    b.rt.fader.Process(L, R, g, g);
    if (!limitOff) {
      b.limiter.Process(L, R, piece);
      reduction = std::max(reduction, b.limiter.ReductionDB());
    }
    if (rta) rta->Push(L, R);
    joinClipped(L, R, o);
    sum += sumSquares(o);
    if (loud) loud->Push(L, R);  // limited, not clipped
  }
  b.gainRed.store(reduction, std::memory_order_relaxed);
  if (frames > 0) {
    const double rms = std::sqrt(sum / static_cast<double>(out.size()));
    b.rt.meterEnv = meterFollow(b.rt.meterEnv, rms);
  }
  b.level.store(linTodB(b.rt.meterEnv), std::memory_order_relaxed);
  if (net) net->push(out);
  if (tap) tap->push(out, e.sampleRate);
}

}  // namespace engine
