/*
 * Decides which channel-to-bus paths would play back what they record. refreshLoopDevices builds a
 * LoopDevices snapshot from the device context's lists and publishes it under loopMu. loopDevices
 * hands out the shared pointer, so a reader keeps its snapshot alive while a newer one replaces
 * it. updateLoopsLocked works from one snapshot. It resolves each bus's output and each eligible
 * channel's input, asks isLoop about each assigned bus, and stores each channel's mask and the
 * union of all masks in the atomics that the strip and Loops read.
 */
#include "engine/loop_guard.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

#include "base/ascii.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/stream.h"

namespace engine {

namespace {

void eraseAll(std::string& s, std::string_view what) {
  // The search resumes at the erase point, so no text after a removed occurrence is skipped.
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

std::string hexOf(const std::string& name) { return pulse::DeviceID::fromName(name).hex(); }

// The first entry with this id (and loopback flag, for inputs); an entry
// holding only the id when none is listed.
DeviceInfo entryFor(const std::vector<DeviceInfo>& list, const std::string& id, bool loopback) {
  for (const auto& d : list) {
    if (d.id == id && d.isLoopback == loopback) return d;
  }
  DeviceInfo only;
  only.id = id;
  only.isLoopback = loopback;
  return only;
}

// What a channel records: its device's entry; on the empty device id the
// default input, or with the loopback flag the default output's monitor.
DeviceInfo inputOf(const LoopDevices& d, const ChannelConfig& c) {
  if (!c.deviceId.empty()) return entryFor(d.ins, c.deviceId, c.isLoopback);
  if (!c.isLoopback) return d.defIn;
  // Loopback on the default device needs a default output. Without one the input stays empty, and
  // isLoop never counts an empty input as a loop.
  return d.defOut.id.empty() ? DeviceInfo{} : entryFor(d.ins, d.defOut.id, true);
}

}  // namespace

std::shared_ptr<const LoopDevices> loopDevices(Engine& e) {
  std::lock_guard lk(e.loopMu);
  return e.loopDevs;
}

void publishLoopDevices(Engine& e, std::shared_ptr<const LoopDevices> d) {
  std::lock_guard lk(e.loopMu);
  e.loopDevs = std::move(d);
}

void refreshLoopDevices(Engine& e, base::Clock& clock) {
  if (!e.ctx) return;
  auto lists = e.ctx->deviceLists();
  if (!lists) return;
  auto d = std::make_shared<LoopDevices>();
  d->outs = std::move(lists->outs);
  d->ins = std::move(lists->ins);
  for (const auto& o : d->outs) {
    if (o.isDefault) d->defOut = o;
  }
  for (const auto& i : d->ins) {
    if (i.isDefault && !i.isLoopback) d->defIn = i;
  }
  // A default source that is a monitor is no listed input: it records its
  // sink like that sink's loopback entry.
  for (const auto& s : lists->sinks) {
    // This runs after the input scan, so a default source that is a sink's monitor overrides any
    // defIn found there.
    if (s.monitorIsDefault) d->defIn = entryFor(d->ins, s.id.hex(), true);
  }
  for (const auto& s : lists->sinks) {
    if (s.through.empty()) continue;  // a sink's sound passes at least itself
    // One described sink is enough to set this flag. When none is described, `through` stays empty
    // and isLoop falls back to identifiers and names.
    d->described = true;
    auto& t = d->through[s.id.hex()];
    for (const auto& n : s.through) t.push_back(hexOf(n));
  }
  if (d->described) {
    // An empty entry means the source records no monitor. isLoop then reports no loop for that
    // input against any described output, with no name fallback.
    for (const auto& s : lists->sources) d->records[s.id.hex()] = s.records.empty() ? "" : hexOf(s.records);
  }
  d->at = clock.now();
  publishLoopDevices(e, std::move(d));
}

std::string vbBase(std::string_view name) {
  std::string s = base::asciiLower(name);
  // Example: "VB-Audio Cable Output" and "VB-Audio Cable Input" both become "vb-audio cable", so
  // they count as one cable. Names without either marker give an empty base, which isLoop never
  // matches.
  if (s.find("vb-audio") == std::string::npos && s.find("voicemeeter") == std::string::npos) return {};
  eraseAll(s, "output");
  eraseAll(s, "input");
  std::istringstream words(s);
  std::string out, w;
  while (words >> w) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool isLoop(const LoopDevices& d, const DeviceInfo& in, const DeviceInfo& out) {
  if (in.id.empty() || out.id.empty()) return false;
  // What the server told us about both devices decides.
  const auto through = d.through.find(out.id);
  const auto rec = d.records.find(in.id);
  // The server's description decides only when the output is described and the input is a loopback
  // entry (whose own id names the output) or a source with a records entry. Otherwise the fallback
  // below is used.
  if (through != d.through.end() && (in.isLoopback || rec != d.records.end())) {
    const std::string& recorded = in.isLoopback ? in.id : rec->second;
    return !recorded.empty() && std::ranges::find(through->second, recorded) != through->second.end();
  }
  // In the fallback, a loopback entry loops only with the output that has the same id.
  if (in.isLoopback) return in.id == out.id;
  const std::string base = vbBase(in.name);
  return !base.empty() && base == vbBase(out.name);
}

void updateLoopsLocked(Engine& e) {
  const auto snap = loopDevices(e);
  if (!snap) return;
  std::array<DeviceInfo, kMaxBuses> outs;
  for (std::size_t b = 0; b < kMaxBuses; ++b) {
    const auto& bs = e.buses[b];
    // Buses that are empty or set to kNoDevice keep a default entry with an empty id, which isLoop
    // never counts.
    if (!bs || bs->cfg.deviceId == kNoDevice) continue;
    outs[b] = bs->cfg.deviceId.empty() ? snap->defOut : entryFor(snap->outs, bs->cfg.deviceId, false);
  }
  std::uint32_t all = 0;
  for (auto& [id, ch] : e.channels) {
    const ChannelConfig& c = ch->cfg;
    std::uint32_t mask = 0;
    // Network channels, channels with a nonzero sckPid and channels without a device get mask 0.
    // Every channel's mask is written either way, so bits from an earlier snapshot are cleared.
    if (!c.isNet() && c.sckPid == 0 && c.deviceId != kNoDevice) {
      const DeviceInfo in = inputOf(*snap, c);
      for (auto b : c.busAssignments) {
        // Assignments outside 0..kMaxBuses-1 are skipped so that both the shift and the array
        // index stay in range.
        if (b < 0 || b >= kMaxBuses) continue;
        if (isLoop(*snap, in, outs[static_cast<std::size_t>(b)])) mask |= 1u << b;
      }
    }
    ch->loopMask.store(mask);
    all |= mask;
  }
  // busLoop is the union of all channel masks: every bus that some channel may not feed.
  e.busLoop.store(all);
}

void updateLoops(Engine& e) {
  std::lock_guard lk(e.mu);
  updateLoopsLocked(e);
}

}  // namespace engine
