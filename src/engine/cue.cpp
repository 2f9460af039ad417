#include "engine/cue.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/assert_role.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/filter_switch.h"
#include "engine/meter.h"
#include "engine/piece_frames.h"
#include "engine/render.h"
#include "engine/stream.h"
#include "platform/pulse/device.h"

namespace engine {

namespace {

void onCuePlayback(void* user, float* out, const float* /*in*/, std::uint32_t frames) {
  auto& c = *static_cast<cueOut*>(user);
  base::Reader::Period period(c.outReader);
  renderCue(*c.owner, c, std::span<float>(out, 2 * std::size_t{frames}));
}

void applyCue(cueOut& c) {
  c.eq.Configure(static_cast<int>(c.cfg.eqMode), c.cfg.eqGains);
  switchFilter(c.eq, c.eqOn, c.cfg.eqEnabled);
  c.limitOff.store(c.cfg.limiterOff);
  const double g = std::pow(10.0, c.cfg.faderDB / 20);
  c.faderLin.store(std::isfinite(g) ? g : 1.0);
}

}  // namespace

cueOut::cueOut(Engine& e)
    : owner(&e), eq(static_cast<double>(e.sampleRate)), limiter(static_cast<double>(e.sampleRate)) {
  rt.mixL.resize(kPieceFrames);
  rt.mixR.resize(kPieceFrames);
}

cueOut::~cueOut() { stopStream(playback, outReader); }

base::Result<> SetCue(Engine& e, CueConfig cfg) {
  std::lock_guard lk(e.mu);
  // Not only another device: one closed meanwhile (a mixer clear, a device
  // that left) opens again at the page's next SetCue.
  const bool restart = !e.cue || e.cue->cfg.deviceId != cfg.deviceId || !e.cueUp.load() ||
                       !e.cue->playback || !e.cue->playback->started();
  if (!e.cue) e.cue = makeStrip<cueOut>(e);
  cueOut& c = *e.cue;
  c.cfg = std::move(cfg);
  applyCue(c);
  // While eco mode suspends the outputs the cue stays muted; the resume
  // restores the record's mute.
  if (!e.suspended) c.muted.store(c.cfg.mute);
  if (!restart) return {};
  stopCueLocked(e);
  return startCuePlayback(e, c);
}

void SetChannelPFL(Engine& e, std::int64_t id, bool on) {
  std::lock_guard lk(e.mu);
  if (auto it = e.channels.find(id); it != e.channels.end()) it->second->pfl.store(on);
}

void ClearPFL(Engine& e) {
  std::lock_guard lk(e.mu);
  for (auto& [id, ch] : e.channels) ch->pfl.store(false);
}

double CueLevel(Engine& e) {
  std::lock_guard lk(e.mu);
  return e.cue && e.cueUp.load() ? e.cue->level.load() : -120.0;
}

double CueGainRed(Engine& e) {
  std::lock_guard lk(e.mu);
  return e.cue && e.cueUp.load() ? e.cue->gainRed.load() : 0.0;
}

base::Result<> startCuePlayback(Engine& e, cueOut& c) {
  e.cueUp.store(false);
  // No device runs now, so nothing else touches the render's fields.
  c.rt.meterEnv = 0;
  c.level.store(-120);
  if (c.cfg.deviceId.empty() || c.cfg.deviceId == kNoDevice) return {};
  DeviceOpen req;
  req.kind = DeviceKind::CueOutput;
  req.deviceId = c.cfg.deviceId;
  req.callback = &onCuePlayback;
  req.user = &c;
  auto dev = openStream(e, std::move(req), c.outReader);
  if (!dev) return dev.error();
  c.playback = std::move(*dev);
  e.cueUp.store(true);
  return {};
}

void stopCueLocked(Engine& e) {
  e.cueUp.store(false);
  if (e.cue) stopStream(e.cue->playback, e.cue->outReader);
}

void restartCueLocked(Engine& e) {
  if (!e.cue) return;
  stopCueLocked(e);
  if (!e.suspended) (void)startCuePlayback(e, *e.cue);
}

void renderCue(Engine& e, cueOut& c, std::span<float> out) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  std::fill(out.begin(), out.end(), 0.0f);
  // Every cue ring is read every period; a channel not in pre-fader
  // listening writes nothing, so its ring stays empty. After the device ran
  // dry, what queued meanwhile is dropped rather than kept as delay.
  const bool late = pulse::periodFollowsUnderrun();
  for (channel* ch : e.channelsSnapshot()) {
    if (late) ch->cueRing->catchUp();
    ch->cueRing->ReadAdd(out, 1.0f, 1.0f);
  }
  if (c.muted.load(std::memory_order_relaxed)) {
    std::fill(out.begin(), out.end(), 0.0f);
    c.level.store(-120, std::memory_order_relaxed);
    return;
  }
  // Acquire: a reset requested on re-enable is seen with the switch.
  const bool eqOn = c.eqOn.load(std::memory_order_acquire);
  const bool limitOff = c.limitOff.load(std::memory_order_relaxed);
  const auto g = static_cast<float>(c.faderLin.load(std::memory_order_relaxed));
  const std::size_t frames = out.size() / 2;
  double sum = 0;
  double reduction = 0;
  for (std::size_t at = 0; at < frames; at += kPieceFrames) {
    const std::size_t n = std::min(kPieceFrames, frames - at);
    std::span<float> L(c.rt.mixL.data(), n);
    std::span<float> R(c.rt.mixR.data(), n);
    std::span<float> o = out.subspan(2 * at, 2 * n);
    splitStereo(o, L, R);
    // One coefficient set per period, as on the buses.
    const auto piece = at == 0 ? dsp::Piece::First : dsp::Piece::Rest;
    if (eqOn) c.eq.Process(L, R, piece);
    c.rt.fader.Process(L, R, g, g);
    if (!limitOff) {
      c.limiter.Process(L, R, piece);
      reduction = std::max(reduction, c.limiter.ReductionDB());
    }
    joinClipped(L, R, o);
    sum += sumSquares(o);
  }
  c.gainRed.store(limitOff ? 0.0 : reduction, std::memory_order_relaxed);
  if (frames > 0) {
    c.rt.meterEnv = meterFollow(c.rt.meterEnv, std::sqrt(sum / static_cast<double>(out.size())));
  }
  c.level.store(linTodB(c.rt.meterEnv), std::memory_order_relaxed);
}

}  // namespace engine
