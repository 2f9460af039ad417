// Graphic equaliser of channel strips, buses and the cue output: off, two
// shelves, shelves around a mid peak, 11 octave bands or 31 third-octave bands.
//
// Thread contract:
//   constructor, Configure, mode(), gains(), ImpulseResponse: control threads,
//     one at a time (the owner serialises them, e.g. under the engine lock).
//     Configure may overlap Process: the audio thread switches to the new
//     coefficients at the start of its next period and keeps the filter
//     state (no click).
//   Reset: any thread; the audio thread clears the state at its next Process.
//   Process: the owner's audio thread only; never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/handover.h"

namespace dsp {

// Modes of the graphic equaliser; any other value is off.
enum class EQMode : int { Off = 0, TwoBand = 1, ThreeBand = 2, Bands11 = 3, Bands31 = 4 };

class EQ {
 public:
  static constexpr int kMaxBands = 31;
  static constexpr double kMaxGainDB = 12;

  // NewEQ: off, all gains 0. The block knows only this rate.
  explicit EQ(double sampleRate);

  // Designs the bands of `mode` from `gains` (dB, entry i for band i, clamped
  // to +-12 dB; missing or non-finite entries count as 0 dB).
  void Configure(int mode, std::span<const double> gains);
  void Reset() noexcept { reset_.request(); }
  // `piece`: Rest for the later pieces of a period (dsp::Piece).
  void Process(std::span<float> left, std::span<float> right, Piece piece = Piece::First) noexcept;

  // The left-channel impulse response of the configured bands over n samples,
  // faded out over the last tenth. Clears the block's state (at its next
  // period) like a fresh start.
  std::vector<float> ImpulseResponse(std::size_t n);

  int mode() const { return mode_; }
  const std::array<double, kMaxBands>& gains() const { return gains_; }

 private:
  // One consistent set: the designed bands and which of them run.
  struct Bands {
    std::array<BiquadCoefs, kMaxBands> coefs{};
    std::array<std::uint8_t, kMaxBands> run{};  // band indices that run, in order
    int runCount = 0;
  };
  static void runBands(const Bands& b, std::span<Biquad, kMaxBands> sections,
                       std::span<float> left, std::span<float> right) noexcept;

  // Control side.
  double sampleRate_;
  int mode_ = 0;
  std::array<double, kMaxBands> gains_{};
  Bands config_;
  Handover<Bands> handover_;
  ResetRequest reset_;

  // Audio side.
  struct {
    std::array<Biquad, kMaxBands> sections;
  } rt_;
};

// Fades the last tenth of x (x.size() / 10 samples) out with a half cosine:
// sample n - m + k is multiplied by 0.5 * (1 + cos(pi * (k + 1) / m)), so
// the last one is 0. Impulse responses end this way.
void FadeOutTail(std::span<float> x);

}  // namespace dsp
