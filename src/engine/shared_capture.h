// Shared capture devices: one capture stream per multi-channel input device,
// fanning each period out to the channels that subscribe to it. Each
// subscriber hears its device channel pair (`inChan`, `inChan` + 1) as
// stereo, or one device channel on both sides (`inMono`, or a pair that
// would run past the last channel); a channel beyond the device's count
// hears silence. The subscribers' strips run one after another on the
// device's thread.
//
// Thread contract: control threads; sharedCaptureDevice without the engine
// lock, startSharedCapture under the device lock without it, the others
// with the engine lock held. The
// fan-out runs on the device's thread (no lock, no allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "engine/shared_device.h"
#include "platform/pulse/device_id.h"

namespace engine {

struct channel;
struct capturePlan;

struct capSub {
  channel* ch = nullptr;
  std::uint32_t off = 0;  // first device channel (from inChan)
  bool mono = false;
};

using sharedCapture = sharedDevice<capSub>;

// The device a channel with this record captures through a shared device:
// an explicit capture device that exists (not a loopback, network or
// application source) with a channel choice, mono, or more than two
// channels. nullopt: the ordinary capture (which reports a missing device).
// Asks the device context: without the engine lock.
std::optional<pulse::DeviceID> sharedCaptureDevice(Engine& e, const ChannelConfig& c);

// Subscribes the planned channel to the shared device of its deviceId (`id`
// found by the caller) while the channel still wants the opening. A device
// not open yet is opened with all its channels (at least 2); a dead one is
// closed and reopened. Errors are the device's start errors; nothing stays
// registered then.
base::Result<> startSharedCapture(Engine& e, const capturePlan& plan, const pulse::DeviceID& id);
// Drops the channel's subscription; the last one takes the device out (into
// `gone`).
void releaseShared(Engine& e, channel& ch, Closing& gone);
// Takes the device out (into `gone`) and leaves every subscriber without a
// source.
void killShared(Engine& e, sharedCapture& sc, Closing& gone);

// Subscriber `s`'s stereo from one period of `chans`-channel interleaved
// samples (`frames` frames) into `out` (2 x frames values).
void extract(const capSub& s, std::span<const float> samples, std::size_t frames,
             std::uint32_t chans, std::span<float> out) noexcept;

}  // namespace engine
