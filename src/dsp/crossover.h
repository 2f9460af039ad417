// Crossover of a bus: turns it into the low ("lp"), high ("hp") or middle
// ("bp") band of a loudspeaker system with Linkwitz-Riley style slopes made of
// cascaded second-order sections (12, 24 or 48 dB per octave).
//
// The sections restart from clean state only when the design changes (mode,
// frequencies or slope as they take effect); a bus update that leaves the
// crossover as it was does not disturb it, so fader moves never click.
//
// Thread contract:
//   constructor, Set, mode(), freq(), slope(): control threads, one at a time
//     (the owner serialises them). Set may overlap Process: the audio thread
//     takes the new design at the start of its next period.
//   Reset: any thread; the audio thread clears the state at its next Process.
//   Active: any thread.
//   Process: the owner's audio thread only; never allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dsp/biquad.h"
#include "dsp/handover.h"

namespace dsp {

class Crossover {
 public:
  static constexpr int kMaxSections = 8;

  // NewCrossover: off.
  Crossover();

  // sr in Hz; mode "lp", "hp" or "bp" (anything else switches off); f1 and
  // f2 in Hz (f2 for "bp" only); slope in dB per octave.
  void Set(int sr, std::string_view mode, double f1, double f2, int slope);
  void Reset() noexcept { reset_.request(); }
  bool Active() const noexcept { return active_.load(std::memory_order_relaxed); }
  // `piece`: Rest for the later pieces of a period (dsp::Piece).
  void Process(std::span<float> left, std::span<float> right, Piece piece = Piece::First) noexcept;

  const std::string& mode() const { return mode_; }
  double freq() const { return freq_; }
  int slope() const { return slope_; }

 private:
  struct Design {
    std::array<BiquadCoefs, kMaxSections> coefs{};
    int active = 0;
    std::uint64_t generation = 0;  // changes whenever the sections must restart
  };

  // Control side.
  std::string mode_;
  double freq_ = 0;
  int slope_ = 0;
  Design config_;
  Handover<Design> handover_;
  ResetRequest reset_;
  std::atomic<bool> active_{false};

  // Audio side.
  struct {
    std::array<Biquad, kMaxSections> sections;
    std::uint64_t generation = 0;
  } rt_;
};

}  // namespace dsp
