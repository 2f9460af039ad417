// The low cut of a channel strip: a 12 dB (one section) or 24 dB per octave
// (two sections, Butterworth) high pass.
//
// The sections restart from clean state only when the filter itself changes
// (switched on or off, other corner frequency, other slope), so gain, fader
// and send updates never click.
//
// Thread contract:
//   Set: control threads, one at a time (the engine lock). May overlap
//     Process: the audio thread takes the new set at the start of its next
//     period.
//   Process: the channel's audio thread only; never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/biquad.h"
#include "dsp/handover.h"

namespace engine {

class LowCut {
 public:
  LowCut();

  // on/off, corner in Hz (below 20 -> 80, above 0.45 x rate -> 0.45 x rate),
  // slope in dB per octave (24 or more -> two sections, else one).
  void Set(double rate, bool on, double hz, int slopeDB) noexcept;
  // `piece`: Rest for the later pieces of a period (dsp::Piece).
  void Process(std::span<float> left, std::span<float> right, dsp::Piece piece = dsp::Piece::First) noexcept;

  // Control side: the active sections and corner of the last Set.
  int sections() const noexcept { return config_.n; }
  double cornerHz() const noexcept { return hz_; }

 private:
  struct Design {
    std::array<dsp::BiquadCoefs, 2> coefs{};
    int n = 0;
    std::uint64_t generation = 0;  // changes whenever the sections must restart
  };

  // Control side.
  Design config_;
  double hz_ = 0;
  dsp::Handover<Design> handover_;

  // Audio side.
  struct {
    std::array<dsp::Biquad, 2> sections;
    std::uint64_t generation = 0;
  } rt_;
};

}  // namespace engine
