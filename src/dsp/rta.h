// The 31-band third-octave real-time analyser of a channel or a bus.
//
// Thread contract:
// - Push: the owner's audio thread; a lock-free copy into the analysis ring.
// - Analyze: any non-audio thread. Calls are serialised by the analyser's own
//   lock (the page's poll and the automatic equalisation may ask at once);
//   the audio thread never takes it. No allocation.
#pragma once

#include <array>
#include <mutex>
#include <span>

#include "dsp/analysis_ring.h"
#include "dsp/window_spectrum.h"

namespace dsp {

class RTA {
 public:
  static constexpr int kBands = 31;
  using Levels = std::array<double, kBands>;

  explicit RTA(double sampleRate);

  void Push(std::span<const float> left, std::span<const float> right) noexcept { ring_.Push(left, right); }

  // Band levels in dB, -90..0, of the newest 4096 samples: raw, or with meter
  // ballistics (rise by 60 % of the gap, fall by at most 2.5 dB per call).
  // All -90 until 4096 samples were pushed; a raw call leaves the ballistics
  // untouched.
  Levels Analyze(bool raw);

  // First and last FFT bin of band b, inclusive.
  int binLo(int b) const noexcept { return binLo_[b]; }
  int binHi(int b) const noexcept { return binHi_[b]; }

 private:
  AnalysisRing ring_;
  std::mutex mu_;  // serialises Analyze
  WindowSpectrum spectrum_;
  std::array<int, kBands> binLo_{}, binHi_{};
  Levels smooth_;
};

}  // namespace dsp
