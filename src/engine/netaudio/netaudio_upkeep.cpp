#include "engine/netaudio/netaudio_upkeep.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/ring.h"

namespace engine {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSubscribeEvery = 1000 * kMs;
constexpr std::int64_t kCheckEvery = 2000 * kMs;
constexpr std::int64_t kRetargetEvery = 10'000 * kMs;
constexpr std::int64_t kReopenAfter = 8000 * kMs;
// A sender that has been silent this long no longer keeps its channel.
constexpr std::int64_t kGoneAfter = 1000 * kMs;
constexpr std::int64_t kHealGap = 20'000 * kMs;
constexpr std::int64_t kBadEvents = 10;
constexpr int kBadChecks = 3;

// Crackle heal: rings that keep dropping or running dry for three checks in
// a row are re-primed and the task's resampling starts afresh.
void checkCrackle(Engine& e, channel& ch, netReceiver& r, std::int64_t now) {
  if (now - r.lastCheckNs < kCheckEvery) return;
  std::int64_t total = 0;
  for (const auto& slot : ch.rings) {
    if (const ringBuffer* ring = slot.load()) total += ring->Drops.load() + ring->Underruns.load();
  }
  const std::int64_t events = total - r.checkTotal;
  r.checkTotal = total;
  r.lastCheckNs = now;
  r.badChecks = events >= kBadEvents ? r.badChecks + 1 : 0;
  if (r.badChecks < kBadChecks || (r.lastHealNs >= 0 && now - r.lastHealNs < kHealGap)) return;
  r.badChecks = 0;
  r.lastHealNs = now;
  for (int b = 0; b < kMaxBuses; ++b) {
    ringBuffer* ring = ch.rings[static_cast<std::size_t>(b)].load();
    if (ring && e.busUp[static_cast<std::size_t>(b)].load()) ring->reprime.store(true);
  }
  r.healReq.store(true);
  std::printf("[netin] constant crackle — re-priming buffer and clock control\n");
  std::fflush(stdout);
}

// Restarts the channel's receiver on announced stream `s` (a new format).
void restartOn(Engine& e, channel& ch, const NetStream& s) {
  ch.netFrom = s.from;
  ch.netKey = s.key;
  stopNetReceive(ch);
  (void)startNetReceive(e, ch);
}

// Follows a named stream. The channel stays with the announcement it plays
// while that delivers or is still announced. The sender it plays announcing
// anew at the same destination (a new session, or first heard after a start
// from a stored address) is taken over where it stands; a stream that moved
// (its sender gone) is followed; either restarts the channel when the format
// changed. The same destination silent for 8 s while still announced gets a
// fresh socket.
void retarget(Engine& e, channel& ch, std::int64_t now) {
  netReceiver& r = *ch.net;
  if (ch.cfg.netName.empty() || now - r.lastRetargetNs < kRetargetEvery) return;
  r.lastRetargetNs = now;
  playedStream played = playedBy(ch);
  const bool known = !ch.netKey.empty();
  // Not started from an announcement: its sender is the one it hears.
  if (const std::uint32_t ip = r.core.playingFrom.load(); !known && ip != 0) played.from = ipText(in_addr{ip});
  const auto entry = netDir().byName(ch.cfg.netName, played);
  if (!entry) return;
  const std::int64_t silentSince = r.silentSince.load();
  const bool silent = silentSince != 0;
  const std::string where = fmt::format("{}:{}", entry->addr, entry->port);
  ChannelConfig next = ch.cfg;
  takeStream(next, *entry);
  const bool sameFormat = streamFormat(next) == r.fmt;
  if (where == r.addrText()) {
    const bool itself = known && entry->key == ch.netKey && entry->from == ch.netFrom;
    if (!itself && !played.from.empty() && entry->from == played.from) {
      if (sameFormat) playAnnounced(ch, *entry);
      else restartOn(e, ch, *entry);
      return;
    }
    const bool announced = std::chrono::steady_clock::now() - entry->seen < kStillAnnounced;
    if (!silent || now - silentSince <= kReopenAfter || !announced) return;
    std::printf("[netin] no packets although sender is announced — reopening\n");
    std::fflush(stdout);
    if (auto sock = listenStream(entry->addr, entry->port, entry->direct)) (void)r.moveTo(std::move(*sock), where);
    return;
  }
  if (!silent || now - silentSince < kGoneAfter) return;
  if (!sameFormat) {
    restartOn(e, ch, *entry);
    return;
  }
  auto sock = listenStream(entry->addr, entry->port, entry->direct);
  if (!sock || !r.moveTo(std::move(*sock), where)) return;
  ch.cfg.netAddr = next.netAddr;
  ch.cfg.netPort = next.netPort;
  ch.cfg.netDirect = next.netDirect;
  playAnnounced(ch, *entry);
}

}  // namespace

void netUpkeepTick(Engine& e, std::int64_t now) {
  for (auto& [id, ch] : e.channels) {
    if (!ch->net) continue;
    netReceiver& r = *ch->net;
    r.closeRetired();
    if (now - r.lastSubNs >= kSubscribeEvery) {
      r.subscribe(kSubscribe);
      r.lastSubNs = now;
    }
    checkCrackle(e, *ch, r, now);
    retarget(e, *ch, now);
  }
}

void startNetUpkeep(Engine& e) {
  if (e.netKeeper.joinable()) return;
  e.netKeeper = std::jthread([&e](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    while (!cv.wait_for(lk, st, std::chrono::milliseconds(100), [] { return false; })) {
      if (st.stop_requested()) return;
      std::lock_guard engineLock(e.mu);
      netUpkeepTick(e, monoNs());
    }
  });
}

}  // namespace engine
