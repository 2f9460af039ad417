#include "engine/channel_ops.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "engine/channel.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/filter_switch.h"
#include "engine/loop_guard.h"
#include "engine/netaudio_recv.h"
#include "engine/piece_frames.h"
#include "engine/shared_capture.h"
#include "engine/stream.h"
#include "engine/strip.h"

namespace engine {

namespace {

// Data callback of a channel's own device: one period through the strip.
void onCapture(void* user, float* /*out*/, const float* in, std::uint32_t frames) {
  auto& ch = *static_cast<channel*>(user);
  if (frames == 0) return;
  base::Reader::Period period(ch.srcReader);
  feedChannel(*ch.owner, ch, std::span<const float>(in, 2 * std::size_t{frames}));
}

// A block of a channel's application capture through the strip.
void onAppFrames(void* user, const float* samples, std::uint32_t frames) {
  auto& ch = *static_cast<channel*>(user);
  base::Reader::Period period(ch.srcReader);
  feedChannel(*ch.owner, ch, std::span<const float>(samples, 2 * std::size_t{frames}));
}

// Starts the channel's application capture (sckPid > 0: that program,
// < 0: everything except this one).
base::Result<> startAppCapture(Engine& e, channel& ch) {
  const ChannelConfig& c = ch.cfg;
  if (!e.ctx) return base::Error{"audio not available"};
  if (e.closed.load()) return base::Error{"audio context closed"};
  auto slot = e.reclaim.reader();
  if (!slot) return base::Error{"too many audio streams"};
  ch.srcReader = std::move(*slot);
  const std::int64_t pid = c.sckPid > 0 ? resolveSCKPid(*e.ctx, c.sckPid, c.sckAppName) : -1;
  const auto period = static_cast<std::size_t>(std::clamp<std::int64_t>(e.bufferFrames, 64, kPieceFrames));
  ch.app = startSCKCapture(*e.ctx, pid, e.sampleRate, period, &onAppFrames, &ch);
  if (!ch.app) {
    ch.srcReader = base::Reader();
    return base::Error{kAppCaptureFailed};
  }
  return {};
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
  std::lock_guard lk(e.mu);
  const std::int64_t id = e.nextID++;
  cfg.id = id;
  auto ch = makeStrip<channel>(e, cfg);
  applyStrip(e, *ch);
  // Every assignment entry in order: a repeated one replaces the earlier ring.
  for (auto b : cfg.busAssignments) {
    if (b >= 0 && b < kMaxBuses) ch->setRing(static_cast<int>(b), newChanRing(e.sampleRate, cfg));
  }
  ch->muted.store(effectiveMute(cfg, anySolo(e)));
  // The strip is complete before the source starts; a source that cannot
  // start leaves the channel silent until a later restart.
  (void)startCapture(e, *ch);
  e.channels.emplace(id, std::move(ch));
  updateSolo(e);
  e.publishChannels();
  updateLoopsLocked(e);
  return id;
}

base::Result<> UpdateChannel(Engine& e, ChannelConfig cfg) {
  std::lock_guard lk(e.mu);
  auto it = e.channels.find(cfg.id);
  if (it == e.channels.end()) return base::errorf("channel {} not found", cfg.id);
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
  const bool restart = sourceChanged(cur, cfg);
  if (restart && (cur.isNet() || cfg.isNet())) {
    // New rings sized for the new receive buffer.
    for (int b = 0; b < kMaxBuses; ++b) ch.setRing(b, nullptr);
  }
  ch.cfg = std::move(cfg);
  syncRings(e, ch);
  applyStrip(e, ch);
  updateSolo(e);
  e.publishChannels();

  base::Result<> result;
  if (restart) {
    stopChannelSource(ch);
    ch.eq.Reset();
    result = startCapture(e, ch);
  }
  updateLoopsLocked(e);
  return result;
}

void RemoveChannel(Engine& e, std::int64_t id) {
  {
    std::lock_guard lk(e.mu);
    auto it = e.channels.find(id);
    StripPtr<channel> gone;
    if (it != e.channels.end()) {
      stopChannelSource(*it->second);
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

base::Result<> startCapture(Engine& e, channel& ch) {
  ch.resetMeter();
  const ChannelConfig& c = ch.cfg;
  if (c.isNet()) return startNetReceive(e, ch);
  if (c.sckPid != 0) return startAppCapture(e, ch);
  if (auto id = sharedCaptureDevice(e, c)) return startSharedCapture(e, ch, *id);
  DeviceOpen req;
  req.kind = DeviceKind::ChannelCapture;
  req.deviceId = c.deviceId;
  req.isLoopback = c.isLoopback;
  req.callback = &onCapture;
  req.user = &ch;
  req.who = "channel " + std::to_string(c.id) + " capture";
  auto dev = openStream(e, std::move(req), ch.srcReader);
  if (!dev) return dev.error();
  ch.capture = std::move(*dev);
  return {};
}

void stopChannelSource(channel& ch) {
  if (ch.app) {
    ch.app->stop();
    ch.app.reset();
    ch.srcReader = base::Reader();
  }
  stopNetReceive(ch);
  releaseShared(*ch.owner, ch);
  stopStream(ch.capture, ch.srcReader);
}

}  // namespace engine
