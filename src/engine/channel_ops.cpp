#include "engine/channel_ops.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/wait_budget.h"
#include "engine/channel.h"
#include "engine/context.h"
#include "engine/device_work.h"
#include "engine/engine.h"
#include "engine/filter_switch.h"
#include "engine/loop_guard.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/piece_frames.h"
#include "engine/shared_capture.h"
#include "engine/stream.h"
#include "engine/strip.h"

namespace engine {

namespace {

// Data callback of a channel's own device: one period through the strip.
void onCapture(void* user, float* /*out*/, const float* in, std::uint32_t frames) {
  feed::Period period(*static_cast<feed*>(user));
  channel* ch = period.strip<channel>();
  if (!ch || frames == 0) return;
  feedChannel(*ch->owner, *ch, std::span<const float>(in, 2 * std::size_t{frames}));
}

// A block of a channel's application capture through the strip.
void onAppFrames(void* user, const float* samples, std::uint32_t frames) {
  feed::Period period(*static_cast<feed*>(user));
  if (channel* ch = period.strip<channel>()) {
    feedChannel(*ch->owner, *ch, std::span<const float>(samples, 2 * std::size_t{frames}));
  }
}

// What an opening made for a channel: an own stream or an application
// capture, with its feed.
struct openedSource {
  std::unique_ptr<feed> f;
  std::unique_ptr<pulse::Device> dev;
  std::unique_ptr<sckCapture> app;
};

// Opens the planned application capture (sckPid > 0: that program,
// < 0: everything except this one).
base::Result<openedSource> openAppCapture(Engine& e, const capturePlan& plan) {
  const ChannelConfig& c = plan.cfg;
  if (!e.ctx) return base::Error{"audio not available"};
  if (e.closed.load()) return base::Error{"audio context closed"};
  auto f = newFeed(e, plan.ch);
  if (!f) return f.error();
  const std::int64_t pid = c.sckPid > 0 ? resolveSCKPid(*e.ctx, c.sckPid, c.sckAppName) : -1;
  const auto period = static_cast<std::size_t>(std::clamp<std::int64_t>(plan.bufferFrames, 64, kPieceFrames));
  openedSource o;
  o.app = startSCKCapture(*e.ctx, pid, e.sampleRate, period, &onAppFrames, f->get());
  if (!o.app) return base::Error{kAppCaptureFailed};
  o.f = std::move(*f);
  return o;
}

// Opens the planned own capture or loopback stream.
base::Result<openedSource> openOwnCapture(Engine& e, const capturePlan& plan) {
  const ChannelConfig& c = plan.cfg;
  DeviceOpen req;
  req.kind = DeviceKind::ChannelCapture;
  req.deviceId = c.deviceId;
  req.isLoopback = c.isLoopback;
  req.bufferFrames = plan.bufferFrames;
  req.callback = &onCapture;
  req.who = "channel " + std::to_string(c.id) + " capture";
  auto s = openStream(e, std::move(req), plan.ch);
  if (!s) return s.error();
  return openedSource{std::move(s->f), std::move(s->dev), nullptr};
}

// Does a change from `cur` to `next` need the source to restart?
bool sourceChanged(const ChannelConfig& cur, const ChannelConfig& next) {
  return cur.deviceId != next.deviceId || cur.isLoopback != next.isLoopback ||
         cur.sckPid != next.sckPid || cur.isNet() != next.isNet() ||
         cur.inChan != next.inChan || cur.inMono != next.inMono ||
         (next.isNet() && cur.netIdentity() != next.netIdentity()) ||
         cur.netBufMs != next.netBufMs;
}

// Rings for exactly the assigned buses; a ring of a bus that stays assigned
// keeps its queued audio and counters.
void syncRings(Engine& e, channel& ch) {
  std::set<int> wanted;
  for (auto b : ch.cfg.busAssignments) {
    if (b >= 0 && b < kMaxBuses) wanted.insert(static_cast<int>(b));
  }
  for (int b = 0; b < kMaxBuses; ++b) {
    if (!wanted.contains(b)) {
      if (ch.hasRing(b)) ch.setRing(b, nullptr);
    } else if (!ch.hasRing(b)) {
      ch.setRing(b, newChanRing(e.sampleRate, ch.cfg));
    }
  }
}

// Everything the strip reads that follows from cfg, except rings, source and
// mute (which depends on every channel's solo: updateSolo).
void applyStrip(Engine& e, channel& ch) {
  ch.eq.Configure(saturateInt(ch.cfg.eqMode), ch.cfg.eqGains);
  switchFilter(ch.eq, ch.eqOn, ch.cfg.eqEnabled);
  ch.setLowCut(static_cast<double>(e.sampleRate));
  ch.setGainPan();
  ch.setSends();
}

bool anySolo(const Engine& e) {
  for (const auto& [id, ch] : e.channels) {
    if (ch->cfg.solo) return true;
  }
  return false;
}

// Own mute, or muted by another channel's solo.
bool effectiveMute(const ChannelConfig& c, bool soloActive) { return c.mute || (soloActive && !c.solo); }

}  // namespace

base::Result<std::int64_t> AddChannel(Engine& e, ChannelConfig cfg) {
  base::WaitBudget budget(kOpenBudget);
  std::int64_t id = 0;
  {
    std::lock_guard lk(e.mu);
    id = e.nextID++;
    cfg.id = id;
    auto ch = makeStrip<channel>(e, cfg);
    ch->srcGen = nextSourceGen(e);
    applyStrip(e, *ch);
    // Every assignment entry in order: a repeated one replaces the earlier ring.
    for (auto b : cfg.busAssignments) {
      if (b >= 0 && b < kMaxBuses) ch->setRing(static_cast<int>(b), newChanRing(e.sampleRate, cfg));
    }
    ch->muted.store(effectiveMute(cfg, anySolo(e)));
    e.channels.emplace(id, std::move(ch));
    updateSolo(e);
    e.publishChannels();
    updateLoopsLocked(e);
  }
  // The strip is complete before the source starts; a source that cannot
  // start leaves the channel silent until a later restart.
  (void)startCapture(e, id);
  return id;
}

base::Result<> UpdateChannel(Engine& e, ChannelConfig cfg) {
  base::WaitBudget budget(kOpenBudget);
  const std::int64_t id = cfg.id;
  bool restart = false;
  {
    ChangeLock lk(e);
    auto it = e.channels.find(id);
    if (it == e.channels.end()) return base::errorf("channel {} not found", id);
    channel& ch = *it->second;
    const ChannelConfig& cur = ch.cfg;

    // The receiver fills these when it resolves a stream by name; a page copy
    // without them must not lose them.
    if (cur.isNet() && cfg.isNet() && cur.netIdentity() == cfg.netIdentity()) {
      cfg.netAddr = cur.netAddr;
      cfg.netPort = cur.netPort;
      cfg.netDirect = cur.netDirect;
      cfg.netRate = cur.netRate;
      cfg.netChans = cur.netChans;
      cfg.netBits = cur.netBits;
    }
    restart = sourceChanged(cur, cfg);
    if (restart && (cur.isNet() || cfg.isNet())) {
      // New rings sized for the new receive buffer.
      for (int b = 0; b < kMaxBuses; ++b) ch.setRing(b, nullptr);
    }
    ch.cfg = std::move(cfg);
    syncRings(e, ch);
    applyStrip(e, ch);
    updateSolo(e);
    e.publishChannels();
    if (restart) {
      stopChannelSource(e, ch, lk.closing());
      ch.eq.Reset();
    }
    updateLoopsLocked(e);
  }
  // The old source has stopped; the new one opens without the engine lock.
  if (!restart) return {};
  return startCapture(e, id);
}

void RemoveChannel(Engine& e, std::int64_t id) {
  {
    ChangeLock lk(e);
    auto it = e.channels.find(id);
    StripPtr<channel> gone;
    if (it != e.channels.end()) {
      stopChannelSource(e, *it->second, lk.closing());
      it->second->fx.closeAll();
      gone = std::move(it->second);
      e.channels.erase(it);
    }
    updateSolo(e);
    e.publishChannels();
    updateLoopsLocked(e);
    // Bus renders may still hold the old list for one period.
    if (gone) e.reclaim.retire(gone.release());
  }
  settleRetired(e);
}

void updateSolo(Engine& e) {
  // Each channel's flag is stored once, with its final value: a strip never
  // sees a channel that another's solo mutes as unmuted for a moment.
  const bool any = anySolo(e);
  for (auto& [id, ch] : e.channels) ch->muted.store(effectiveMute(ch->cfg, any));
}

channel* capturePlan::current(Engine& e) const {
  auto it = e.channels.find(id);
  return it != e.channels.end() && it->second->srcGen == gen ? it->second.get() : nullptr;
}

bool hasSource(const channel& ch) { return ch.capture || ch.app || ch.net || ch.shared; }

base::Result<> startCapture(Engine& e, std::int64_t id) {
  auto work = takeDeviceLock(e, "capture");
  if (!work) return work.error();
  capturePlan plan;
  {
    std::lock_guard lk(e.mu);
    auto it = e.channels.find(id);
    if (it == e.channels.end() || hasSource(*it->second)) return {};
    channel& ch = *it->second;
    ch.resetMeter();
    const ChannelConfig& c = ch.cfg;
    // A network receiver waits for no server: it starts here.
    if (c.isNet()) return startNetReceive(e, ch);
    if (c.sckPid == 0 && c.deviceId == kNoDevice) return {};
    plan = {&ch, id, ch.srcGen, c, e.bufferFrames};
  }
  if (auto shared = sharedCaptureDevice(e, plan.cfg)) return startSharedCapture(e, plan, *shared);
  auto o = plan.cfg.sckPid != 0 ? openAppCapture(e, plan) : openOwnCapture(e, plan);
  if (!o) return o.error();
  ChangeLock lk(e);
  channel* ch = plan.current(e);
  if (!ch) {
    // Removed, changed or restarted meanwhile: what was opened closes.
    lk.closing().add(std::move(o->dev), std::move(o->app), std::move(o->f));
    return {};
  }
  ch->capture = std::move(o->dev);
  ch->app = std::move(o->app);
  ch->srcFeed = std::move(o->f);
  if (ch->srcFeed) ch->srcFeed->attach();
  return {};
}

void stopChannelSource(Engine& e, channel& ch, Closing& gone) {
  ch.srcGen = nextSourceGen(e);
  stopNetReceive(ch);
  releaseShared(e, ch, gone);
  if (ch.srcFeed) ch.srcFeed->detach();
  gone.add(std::move(ch.capture), std::move(ch.app), std::move(ch.srcFeed));
}

}  // namespace engine
