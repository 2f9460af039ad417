#include "engine/cue.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/assert_role.h"
#include "base/wait_budget.h"
#include "engine/channel.h"
#include "engine/device_work.h"
#include "engine/engine.h"
#include "engine/filter_switch.h"
#include "engine/meter.h"
#include "engine/piece_frames.h"
#include "engine/render.h"
#include "engine/ring.h"
#include "engine/stream.h"
#include "platform/pulse/device.h"

namespace engine {

namespace {

void onCuePlayback(void* user, float* out, const float* /*in*/, std::uint32_t frames) {
  feed::Period period(*static_cast<feed*>(user));
  if (cueOut* c = period.strip<cueOut>()) renderCue(*c->owner, *c, std::span<float>(out, 2 * std::size_t{frames}));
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

cueOut::~cueOut() {
  playback.reset();  // before its feed
  outFeed.reset();
}

base::Result<> SetCue(Engine& e, CueConfig cfg) {
  base::WaitBudget budget(kOpenBudget);
  {
    ChangeLock lk(e);
    // Not only another device: one closed meanwhile (a mixer clear, a device
    // that left) opens again at the page's next SetCue.
    const bool restart = !e.cue || e.cue->cfg.deviceId != cfg.deviceId || !e.cueUp.load() ||
                         !e.cue->playback || !e.cue->playback->started();
    if (!e.cue) {
      e.cue = makeStrip<cueOut>(e);
      e.cue->gen = nextSourceGen(e);
    }
    cueOut& c = *e.cue;
    c.cfg = std::move(cfg);
    applyCue(c);
    // While eco mode suspends the outputs the cue stays muted; the resume
    // restores the record's mute.
    if (!e.suspended) c.muted.store(c.cfg.mute);
    if (!restart) return {};
    stopCueLocked(e, lk.closing());
  }
  return startCuePlayback(e);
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

base::Result<> startCuePlayback(Engine& e) {
  auto work = takeDeviceLock(e, "cue playback");
  if (!work) return work.error();
  std::uint64_t gen = 0;
  DeviceOpen req;
  req.kind = DeviceKind::CueOutput;
  req.callback = &onCuePlayback;
  cueOut* c = nullptr;
  {
    std::lock_guard lk(e.mu);
    c = e.cue.get();
    if (!c || c->playback) return {};
    e.cueUp.store(false);
    // No device reaches the render's fields now.
    c->rt.meterEnv = 0;
    c->level.store(-120);
    if (c->cfg.deviceId.empty() || c->cfg.deviceId == kNoDevice) return {};
    gen = c->gen;
    req.deviceId = c->cfg.deviceId;
  }
  auto s = openStream(e, std::move(req), c);
  if (!s) return s.error();
  ChangeLock lk(e);
  if (!e.cue || e.cue->gen != gen) {
    // Changed or restarted meanwhile: what was opened closes.
    lk.closing().add(std::move(s->dev), std::move(s->f));
    return {};
  }
  c->playback = std::move(s->dev);
  c->outFeed = std::move(s->f);
  c->outFeed->attach();
  e.cueUp.store(true);
  return {};
}

void stopCueLocked(Engine& e, Closing& gone) {
  e.cueUp.store(false);
  if (!e.cue) return;
  e.cue->gen = nextSourceGen(e);
  takeOut(e.cue->playback, e.cue->outFeed, gone);
}

void renderCue(Engine& e, cueOut& c, std::span<float> out) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  std::fill(out.begin(), out.end(), 0.0f);
  // Every cue ring is read every period; a channel not in pre-fader
  // listening writes nothing, so its ring stays empty. After the device ran
  // dry, what queued meanwhile is dropped rather than kept as delay.
  const bool late = pulse::periodFollowsUnderrun();
  const std::int64_t burst = pulse::periodBurstFrames();
  const std::int64_t now = monoNs();  // one clock reading for the period's reads
  for (channel* ch : e.channelsSnapshot()) {
    if (late) ch->cueRing->catchUp();
    ch->cueRing->setBurst(burst);
    ch->cueRing->ReadAdd(out, 1.0f, 1.0f, now);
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
