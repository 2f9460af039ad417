// The loop guard: finds channels that record what a bus they feed plays, and
// keeps such channel-to-bus paths blocked (each channel's `loopMask`, read by
// the strip) and reported (`busLoop`, Loops in levels.h).
//
// A channel records what a bus plays when its input is that output's
// loopback entry, or a source that records the monitor of a sink the bus's
// sound passes (directly, or as a remap or filter of it, as the device layer
// resolves it). Where the server does not describe where sound goes (or one
// of the two devices is not listed), the identifiers decide for loopback
// entries and the virtual cable's base name (vbBase) for other inputs. A bus on the empty device id plays on the
// default output; a channel on it records the default input (which may be
// an output's monitor: then it counts as that output's loopback entry), or
// with the loopback flag the default output's monitor.
//
// Thread contract: refreshLoopDevices on a control thread without the engine
// lock (the device context locks itself); updateLoopsLocked with the engine
// lock held; updateLoops takes it. Masks and busLoop are atomic words.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/config.h"

namespace engine {

struct Engine;

// One published snapshot of the device lists; replaced whole.
struct LoopDevices {
  std::vector<DeviceInfo> ins;   // capture devices, then loopback entries
  std::vector<DeviceInfo> outs;
  // The default input: the last default-marked input that is not a loopback
  // entry, or the loopback entry of the output whose monitor is the
  // server's default source.
  DeviceInfo defIn;
  DeviceInfo defOut;  // last default-marked output
  base::Clock::time_point at;
  // The server described where each device's sound goes (below).
  bool described = false;
  // Output id -> ids of the outputs its sound passes (itself first).
  std::map<std::string, std::vector<std::string>> through;
  // Input id (not loopback) -> id of the output whose monitor it records,
  // empty when it records none.
  std::map<std::string, std::string> records;
};

// The current snapshot (nullptr before the first), and replacing it.
std::shared_ptr<const LoopDevices> loopDevices(Engine& e);
void publishLoopDevices(Engine& e, std::shared_ptr<const LoopDevices> d);

// Takes new device lists and publishes them; keeps the old snapshot when an
// enumeration fails. Nothing without a device context.
void refreshLoopDevices(Engine& e, base::Clock& clock);

// The virtual cable's base name: for names with "vb-audio" or "voicemeeter"
// (any case), the lower-case name without "output" and "input", blanks
// collapsed; otherwise empty.
std::string vbBase(std::string_view name);

// Whether input `in` records what output `out` plays.
bool isLoop(const LoopDevices& d, const DeviceInfo& in, const DeviceInfo& out);

// Rewrites every channel's mask and busLoop from the current snapshot
// (nothing before the first one). Caller holds the engine lock.
void updateLoopsLocked(Engine& e);
// updateLoopsLocked under the engine lock.
void updateLoops(Engine& e);

}  // namespace engine
