// Shared output devices: one playback stream per multi-channel output
// device, into which every subscribed bus mixes its render each period: on
// its device channel pair (`outChan`, `outChan` + 1), or as the average of
// its two sides on one device channel (`outMono`, or a pair that would run
// past the last channel). A bus beyond the device's count plays nothing
// (but still renders). Buses on the same device channels add up.
//
// Thread contract: control threads; startSharedOutput under the device lock
// without the engine lock, the others with the engine lock held. The mix
// runs on the device's thread (no lock, no allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "engine/shared_device.h"

namespace engine {

struct bus;
struct outputPlan;

struct outSub {
  int index = 0;  // bus slot
  bus* b = nullptr;
  std::uint32_t off = 0;  // first device channel (from outChan)
  bool mono = false;
};

using sharedOutput = sharedDevice<outSub>;

// Whether a bus with this record plays through a shared device: an explicit
// device with a channel choice or mono. Never the system default device.
bool wantsSharedOutput(const BusConfig& c);

// Subscribes the planned bus to the shared device of its deviceId (opened,
// or closed and reopened when dead, as needed) and marks it running, while
// the bus still wants the opening. Errors: the device's lookup and start
// errors; nothing stays registered then.
base::Result<> startSharedOutput(Engine& e, const outputPlan& plan);
// Drops the bus's subscription; the last one takes the device out (into
// `gone`). The bus's running flag is the caller's business.
void releaseSharedOut(Engine& e, bus& b, Closing& gone);
// Takes the device out (into `gone`); every subscriber loses it and stops
// running.
void killSharedOut(Engine& e, sharedOutput& so, Closing& gone);

// Adds subscriber `s`'s stereo render (`frames` frames, interleaved) into
// `out` of `chans` interleaved channels.
void mixInto(const outSub& s, std::span<const float> stereo, std::size_t frames,
             std::uint32_t chans, std::span<float> out) noexcept;

}  // namespace engine
