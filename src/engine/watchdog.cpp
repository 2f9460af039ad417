#include "engine/watchdog.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/levels.h"
#include "engine/loop_guard.h"
#include "engine/power.h"
#include "engine/shared_capture.h"
#include "engine/shared_output.h"
#include "engine/stream.h"

namespace engine {

namespace {

using std::chrono::seconds;

constexpr seconds kSnapshotAge{5};
constexpr seconds kReturnSettle{3};
constexpr seconds kGrace{45};
constexpr seconds kGraceHealAfter{6};
constexpr seconds kHealRunQuiet{8};
constexpr seconds kHealCountWindow{90};
constexpr seconds kHealForgive{300};
constexpr seconds kBackoffStart{30};
constexpr seconds kBackoffCap{600};
constexpr seconds kEcoQuiet{60};
constexpr std::int64_t kXrunBurst = 30;  // more than this per cycle counts

bool listedIn(const std::vector<DeviceInfo>& list, const std::string& id, bool loopback) {
  for (const auto& d : list) {
    if (d.id == id && d.isLoopback == loopback) return true;
  }
  return false;
}

// A channel that lost its device or is restarted: its equaliser starts clean.
void closeChannel(Engine& e, channel& ch, Closing& gone) {
  if (hasSource(ch)) stopChannelSource(e, ch, gone);
  ch.eq.Reset();
}

// Under the engine lock: whether the channel's source must start (again);
// a dead one is taken out into `gone`, a missing one closed for good.
bool checkChannel(Engine& e, channel& ch, const LoopDevices* snap, const Watchdog::Sources& moved, Closing& gone) {
  const ChannelConfig& c = ch.cfg;
  // An application capture follows its program's streams itself, a network
  // receiver its sender (the network upkeep); only one that lost its
  // connection (the server restarted), never started (the stream not
  // announced yet, a socket error) or whose program ended and runs again
  // under another process id needs a new start.
  if (c.isNet() || c.sckPid != 0) {
    const bool running = c.isNet() ? ch.net != nullptr
                                   : ch.app && ch.app->alive() && !moved.contains({c.id, ch.srcGen});
    if (running) return false;
    closeChannel(e, ch, gone);
    return true;  // a failure is retried next cycle
  }
  if (c.deviceId == kNoDevice) return false;
  const bool missing = snap && !c.deviceId.empty() && !listedIn(snap->ins, c.deviceId, c.isLoopback);
  if (missing) {
    closeChannel(e, ch, gone);
    return false;
  }
  if (ch.shared) {
    if (ch.shared->alive()) return false;
    killShared(e, *ch.shared, gone);
  } else if (ch.capture && ch.capture->started()) {
    return false;
  }
  closeChannel(e, ch, gone);
  return true;  // a failure is retried next cycle
}

void closeBus(Engine& e, bus& b, Closing& gone) {
  if (hasOutput(b)) stopOutput(e, b, gone);
  e.busUp[static_cast<std::size_t>(b.index)].store(false);
  b.resetMeter();
}

}  // namespace

Watchdog::Watchdog(Engine& e, base::Clock& clock) : e_(e), clock_(clock), lastLoud_(clock.now()) {}

bool Watchdog::olderThan(const std::optional<time_point>& since, time_point now, seconds d) {
  return since && now - *since > d;
}

Watchdog::Sources Watchdog::movedApps() {
  struct App {
    std::int64_t id, captured, sckPid;
    std::uint64_t gen;
    std::string name;
  };
  std::vector<App> apps;
  if (!e_.ctx) return {};
  {
    std::lock_guard lk(e_.mu);
    for (auto& [id, ch] : e_.channels) {
      const ChannelConfig& c = ch->cfg;
      if (ch->app && !c.isNet()) apps.push_back({id, ch->app->pid(), c.sckPid, ch->srcGen, c.sckAppName});
    }
  }
  // The server's application list: without the engine lock.
  Sources moved;
  for (const App& a : apps) {
    if (sckProgramMoved(*e_.ctx, a.captured, a.sckPid, a.name)) moved.insert({a.id, a.gen});
  }
  return moved;
}

void Watchdog::cycle() {
  refreshLoopDevices(e_, clock_);
  updateLoops(e_);
  const auto now = clock_.now();
  const Sources moved = movedApps();
  bool suspended = false;
  bool returned = false;
  Reopen todo;
  {
    const auto snap = loopDevices(e_);
    const bool usable = snap && now - snap->at <= kSnapshotAge && !snap->outs.empty();
    const LoopDevices* s = usable ? snap.get() : nullptr;
    ChangeLock lk(e_);
    for (auto& [id, ch] : e_.channels) {
      if (checkChannel(e_, *ch, s, moved, lk.closing())) todo.channels.push_back(id);
    }
    returned = checkDevices(s, now, lk.closing(), todo);
    todo.haveSnapshot = s != nullptr;
    suspended = e_.suspended;
  }
  // What died has stopped; the reopening waits for the server without the
  // engine lock.
  reopen(todo);
  if (returned) {
    graceUntil_ = now + kGrace;
    returnedAt_ = now;
    healedInGrace_ = false;
    healCount_ = 0;
    backoff_ = kBackoffStart;
  }
  selfHeal(now);
  if (PowerState(e_).mode == PowerMode::Eco) eco(now, suspended);
  // What the audio threads let go of since the last cycle.
  Housekeep(e_);
}

void Watchdog::reopen(const Reopen& todo) {
  for (auto id : todo.channels) (void)startCapture(e_, id);
  for (const auto& [index, deviceId] : todo.buses) {
    if (!startPlayback(e_, index)) noteFailedStart(buses_[static_cast<std::size_t>(index)], deviceId, todo.haveSnapshot);
  }
  if (todo.cue && !startCuePlayback(e_)) noteFailedStart(cue_, *todo.cue, todo.haveSnapshot);
}

Watchdog::Listing Watchdog::listing(Seen& s, const std::string& deviceId, const LoopDevices* snap,
                                    time_point now, bool& returned) {
  if (s.id != deviceId) s = Seen{deviceId};
  if (!snap || deviceId.empty()) return Listing::Usable;
  if (!listedIn(snap->outs, deviceId, false)) {
    s.absent = true;
    s.since.reset();
    return Listing::Missing;
  }
  if (!s.absent) return Listing::Usable;
  if (!s.since) s.since = now;
  if (now - *s.since < kReturnSettle) return Listing::Settling;
  s.absent = false;
  s.since.reset();
  returned = true;
  return Listing::Usable;
}

void Watchdog::noteFailedStart(Seen& s, const std::string& deviceId, bool haveSnapshot) {
  // An output whose stream died with its device after the lists were read
  // fails for want of the device: it is absent like any other, and returns
  // only after the settle. Without a usable snapshot (the server itself
  // gone) nothing counts as missing.
  if (haveSnapshot && !deviceId.empty() && e_.ctx && !e_.ctx->findDeviceID(DeviceType::Playback, deviceId)) {
    s.absent = true;
    s.since.reset();
  }
}

bool Watchdog::checkDevices(const LoopDevices* snap, time_point now, Closing& gone, Reopen& todo) {
  bool returned = false;
  for (int i = 0; i < kMaxBuses; ++i) {
    auto& slot = e_.buses[static_cast<std::size_t>(i)];
    if (!slot || slot->cfg.deviceId == kNoDevice) continue;
    bus& b = *slot;
    Seen& seen = buses_[static_cast<std::size_t>(i)];
    const Listing l = listing(seen, b.cfg.deviceId, snap, now, returned);
    if (l == Listing::Missing) closeBus(e_, b, gone);
    if (l != Listing::Usable || e_.suspended) continue;
    if (b.sharedOut) {
      if (b.sharedOut->alive()) continue;
      killSharedOut(e_, *b.sharedOut, gone);
    } else if (b.playback && b.playback->started()) {
      continue;
    } else {
      // Its own device (or none yet): the chain starts clean.
      if (hasOutput(b)) stopOutput(e_, b, gone);
      b.resetChain();
      b.limiter.Reset();
    }
    todo.buses.emplace_back(i, b.cfg.deviceId);  // a failure is retried next cycle
  }
  checkCue(snap, now, returned, gone, todo);
  return returned;
}

// The cue output is an output like a bus's: closed while its device is
// missing, reopened when it died or came back (after the settle), never
// while the outputs are suspended.
void Watchdog::checkCue(const LoopDevices* snap, time_point now, bool& returned, Closing& gone, Reopen& todo) {
  if (!e_.cue) return;
  cueOut& c = *e_.cue;
  const std::string& id = c.cfg.deviceId;
  if (id.empty() || id == kNoDevice) return;
  const Listing l = listing(cue_, id, snap, now, returned);
  if (l == Listing::Missing && c.playback) stopCueLocked(e_, gone);
  if (l != Listing::Usable || e_.suspended || (c.playback && c.playback->started())) return;
  if (c.playback) stopCueLocked(e_, gone);
  todo.cue = id;
}

void Watchdog::selfHeal(time_point now) {
  const Xruns x = XrunStats(e_);
  const std::int64_t delta = (x.drops - prevDrops_) + (x.underruns - prevUnderruns_);
  run_ = delta > kXrunBurst ? run_ + 1 : 0;
  if (lastHeal_ && now - *lastHeal_ < kHealRunQuiet) run_ = 0;
  if (run_ == 0 && delta == 0 && (!lastHeal_ || now - *lastHeal_ > kHealForgive)) {
    healCount_ = 0;
    backoff_ = kBackoffStart;
  }
  bool heal = false;
  if (run_ >= 2 && !healedInGrace_ && olderThan(returnedAt_, now, kGraceHealAfter) && graceUntil_ &&
      now < *graceUntil_) {
    heal = true;
    healedInGrace_ = true;
  } else if (run_ >= 2 && healCount_ < 2 && (!lastHeal_ || now - *lastHeal_ > backoff_)) {
    if (lastHeal_ && now - *lastHeal_ < kHealCountWindow) ++healCount_;
    heal = true;
    if (backoff_ < kBackoffCap) backoff_ *= 2;
  }
  if (!heal) {
    prevDrops_ = x.drops;
    prevUnderruns_ = x.underruns;
    return;
  }
  RestartStreams(e_);
  ResetXruns(e_);
  // A ring the storm filled would keep its backlog (and drop for good while
  // the sound never falls silent): the fresh streams start from the newest
  // audio instead.
  {
    std::lock_guard lk(e_.mu);
    for (auto& [id, ch] : e_.channels) {
      for (auto& slot : ch->rings) {
        if (ringBuffer* r = slot.load()) r->reprime.store(true);
      }
    }
  }
  lastHeal_ = now;
  e_.healsTotal.fetch_add(1);
  prevDrops_ = prevUnderruns_ = 0;
  run_ = 0;
}

void Watchdog::eco(time_point now, bool suspended) {
  const double wake = WakeThreshold(e_);
  bool loud = false;
  for (const auto& [id, dB] : Levels(e_).channels) loud = loud || dB > wake;
  if (loud) {
    lastLoud_ = now;
    if (suspended) resumePlayback(e_);
  } else if (!suspended && now - lastLoud_ > kEcoQuiet) {
    suspendPlayback(e_);
  }
}

std::function<void()> StartWatchdog(Engine& e, base::Clock& clock) {
  refreshLoopDevices(e, clock);
  updateLoops(e);

  // Device-change events only note the change; a thread of its own does
  // the refresh (the server's thread must not wait for the server).
  struct Events {
    std::mutex mu;
    std::condition_variable_any cv;
    bool pending = false;
  };
  auto ev = std::make_shared<Events>();
  if (e.ctx) {
    e.ctx->onDeviceChange([ev] {
      {
        std::lock_guard lk(ev->mu);
        ev->pending = true;
      }
      ev->cv.notify_one();
    });
  }
  auto refresher = std::make_shared<std::jthread>([&e, &clock, ev](std::stop_token st) {
    for (;;) {
      {
        std::unique_lock lk(ev->mu);
        if (!ev->cv.wait(lk, st, [&] { return ev->pending; })) return;
        ev->pending = false;
      }
      refreshLoopDevices(e, clock);
      updateLoops(e);
    }
  });
  auto ticker = std::make_shared<std::jthread>([&e, &clock](std::stop_token st) {
    Watchdog w(e, clock);
    while (clock.sleepFor(kWatchEvery, st)) w.cycle();
  });
  return [&e, ev, refresher, ticker] {
    if (e.ctx) e.ctx->onDeviceChange(nullptr);
    ticker->request_stop();
    refresher->request_stop();
    ticker->join();
    refresher->join();
  };
}

}  // namespace engine
