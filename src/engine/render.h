// The bus render: the channels' rings for one bus summed, through the bus
// chain (equalisers, crossover, delay, fader, limiter), clipped and metered
// into the output block.
//
// Thread contract: renderBus runs on the bus's output thread (own device,
// shared output device or virtual clock), one at a time per bus, inside a
// period of that thread's base::Reader of the engine's reclaimer. It is the
// single reader of every channel's ring for its index. No lock, allocation
// or system call.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "dsp/stereo_loops.h"

namespace engine {

struct Engine;
struct bus;

// out: interleaved stereo at the engine rate; overwritten.
void renderBus(Engine& e, int index, bus& b, std::span<float> out) noexcept;

// A sample for the device: limited to -1..+1; not finite becomes 0.
inline float clip(float x) noexcept {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -1.0f, 1.0f);
}

// Helpers of the output chains (buses, cue): interleaved `io` of L.size()
// frames split into L and R and joined back clipped.
inline void splitStereo(std::span<const float> io, std::span<float> L, std::span<float> R) noexcept {
  dsp::splitStereo(io.data(), L.data(), R.data(), L.size());
}
inline void joinClipped(std::span<const float> L, std::span<const float> R, std::span<float> io) noexcept {
  dsp::joinStereo(L.data(), R.data(), io.data(), L.size(), true);
}

}  // namespace engine
