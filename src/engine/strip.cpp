#include "engine/strip.h"

#include <algorithm>
#include <cmath>

#include "base/assert_role.h"
#include "dsp/stereo_loops.h"
#include "engine/align.h"
#include "engine/channel.h"
#include "engine/meter.h"
#include "engine/piece_frames.h"
#include "engine/ring.h"

namespace engine {

namespace {

// The post-fader block into every ring the channel may feed: the bus runs,
// the loop guard allows it; scaled by the send level unless it is unity.
void writeSends(Engine& e, channel& ch, std::span<const float> block, std::span<float> sendBuf,
                std::uint32_t mask) noexcept {
  for (int b = 0; b < kMaxBuses; ++b) {
    ringBuffer* ring = ch.rings[static_cast<std::size_t>(b)].load();
    if (!ring || !e.busUp[static_cast<std::size_t>(b)].load(std::memory_order_relaxed) ||
        (mask >> b) & 1u) {
      continue;
    }
    const auto i = static_cast<std::size_t>(b);
    const double s = ch.sendDB[i].load(std::memory_order_relaxed);
    if (s == 0) {
      ring->Write(block);
      continue;
    }
    // The gain of a send level is worked out when the level changes.
    auto& rt = ch.rt;
    if (s != rt.sendSeenDB[i]) {
      rt.sendSeenDB[i] = s;
      rt.sendGain[i] = static_cast<float>(std::pow(10.0, s / 20));
    }
    dsp::scaleInto(sendBuf.data(), block.data(), block.size(), rt.sendGain[i]);
    ring->Write(sendBuf.first(block.size()));
  }
}

}  // namespace

void feedChannel(Engine& e, channel& ch, std::span<const float> samples) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  // Pre-fader listening counts only while the cue output runs.
  const bool pfl = ch.pfl.load(std::memory_order_relaxed) && e.cueUp.load(std::memory_order_relaxed);
  // A muted channel (by its own mute or another's solo) runs its whole
  // strip and sends nothing: its meter and armed measurement taps read what
  // it carries, never a value frozen at the mute (which would read one
  // signal differently in a session that muted it and in one that started
  // muted).
  const bool muted = ch.muted.load(std::memory_order_relaxed);
  dsp::RTA* const rta = ch.rtaOn.load(std::memory_order_acquire) ? ch.rta.get() : nullptr;
  dsp::Loudness* const loud = ch.loudOn.load(std::memory_order_acquire) ? ch.loud.get() : nullptr;
  alignRecorder* const rec = ch.alignTap.load();
  const std::int64_t due = rec ? blockDueNs() : 0;
  dsp::FeedbackProcessor* const fbk = ch.fbk.get();
  if (samples.size() < 2) return;
  if (ch.meterReset.take()) ch.rt.meterEnv = 0;

  // One set of control values for the whole block.
  const double gain = ch.gainLin.load(std::memory_order_relaxed);
  const double left = ch.panL.load(std::memory_order_relaxed);
  const double right = ch.panR.load(std::memory_order_relaxed);
  const auto gl = static_cast<float>(gain * left);
  const auto gr = static_cast<float>(gain * right);
  const auto pre = static_cast<float>(ch.preLin.load(std::memory_order_relaxed));
  // Acquire: a reset requested on re-enable is seen with the switch.
  const bool eqOn = ch.eqOn.load(std::memory_order_acquire);
  const std::uint32_t mask = ch.loopMask.load(std::memory_order_relaxed);

  auto& rt = ch.rt;
  const std::size_t frames = samples.size() / 2;
  double sum = 0;
  for (std::size_t at = 0; at < frames; at += kPieceFrames) {
    const std::size_t n = std::min(kPieceFrames, frames - at);
    std::span<float> L(rt.scratch.data(), n);
    std::span<float> R(rt.scratch.data() + kPieceFrames, n);
    std::span<float> inter(rt.inter.data(), 2 * n);
    // Outside input: a sample that is not finite would stick in the filters.
    dsp::splitStereo(samples.data() + 2 * at, L.data(), R.data(), n, true);

    const auto piece = at == 0 ? dsp::Piece::First : dsp::Piece::Rest;
    ch.lowcut.Process(L, R, piece);
    if (fbk && fbk->On()) {
      fbk->Process(L, R);
      fbk->Push(L, R);
    }
    if (eqOn) ch.eq.Process(L, R, piece);
    ch.fx.process(L, R);
    if (rta) rta->Push(L, R);
    if (rec) rec->append(L, R, due);

    if (pfl) {
      dsp::joinStereo(L.data(), R.data(), inter.data(), n);
      dsp::scaleInto(inter.data(), inter.data(), inter.size(), pre);
      ch.cueRing->Write(inter);
    }
    rt.fader.Process(L, R, gl, gr);
    dsp::joinStereo(L.data(), R.data(), inter.data(), n);
    sum += sumSquares(inter);
    // The loudness meter measures the post-fader, post-pan signal, once.
    if (loud) loud->Push(L, R);
    if (!muted) writeSends(e, ch, inter, rt.sendBuf, mask);
  }
  const double rms = std::sqrt(sum / static_cast<double>(2 * frames));
  rt.meterEnv = meterFollow(rt.meterEnv, rms);
  ch.level.store(linTodB(rt.meterEnv), std::memory_order_relaxed);
}

}  // namespace engine
