// Alignment sweep and its arrival in a recording.
//
// Thread contract: pure functions; they allocate, so they run on the
// measurement's own task, never on an audio thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dsp {

// A 0.4 s exponential sine sweep from 300 Hz to 6 kHz at half scale with
// 5 ms raised-cosine fades, at `sampleRate` Hz.
std::vector<float> BuildChirp(int sampleRate);

struct ChirpArrival {
  std::int64_t lag = -1;  // samples into the recording; -1: no answer
  double quality = 0;     // correlation peak over its RMS across all lags; 0: no answer
};

// Where `reference` (the sweep as played) best matches `recording`, by FFT
// cross-correlation over the lags 0 .. recording - reference.
ChirpArrival FindChirpArrival(std::span<const float> recording, std::span<const float> reference);

}  // namespace dsp
