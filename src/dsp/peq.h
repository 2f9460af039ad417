// Parametric equaliser of a bus: up to 20 filters of six kinds and a preamp.
// Enabled filters that do something are packed into sections from 0 on; a
// section whose carried filter changes (another filter of the list, or
// another type) starts from clean state, since the old state belongs to a
// different filter. Retuning a filter in place keeps its state (no click).
//
// Thread contract:
//   constructor, Configure, ResponseDB: control threads, one at a time (the
//     owner serialises them). Configure may overlap Process: the audio thread
//     switches to the new set at the start of its next period.
//   Reset: any thread; the audio thread clears the state at its next Process.
//   Active: any thread.
//   Process: the owner's audio thread only; never allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "dsp/biquad.h"
#include "dsp/handover.h"
#include "dsp/peq_filter.h"

namespace dsp {

// The section for one sanitised filter.
BiquadCoefs designPEQ(double fs, const PEQFilter& f) noexcept;

class PEQ {
 public:
  static constexpr int kMaxSections = 20;
  static constexpr double kMinPreampDB = -24, kMaxPreampDB = 12;

  // NewPEQ: no section, preamp 0 dB.
  explicit PEQ(double sampleRate);

  void Configure(std::span<const PEQFilter> filters, double preampDB);
  void Reset() noexcept { reset_.request(); }
  // True when a section runs or the preamp is not unity.
  bool Active() const noexcept { return active_.load(std::memory_order_relaxed); }
  // Preamp, then the sections in order, in place.
  // `piece`: Rest for the later pieces of a period (dsp::Piece).
  void Process(std::span<float> left, std::span<float> right, Piece piece = Piece::First) noexcept;
  // Magnitude response in dB at f Hz, preamp included.
  double ResponseDB(double f) const;

  int activeSections() const { return config_.active; }
  double preampLin() const { return config_.preampLin; }

 private:
  struct Sections {
    std::array<BiquadCoefs, kMaxSections> coefs{};
    // What each section carries: list index and type of its filter.
    std::array<std::int32_t, kMaxSections> carrier{};
    int active = 0;
    double preampLin = 1;
  };

  // Control side.
  double sampleRate_;
  Sections config_;
  Handover<Sections> handover_;
  ResetRequest reset_;
  std::atomic<bool> active_{false};

  // Audio side.
  struct {
    std::array<Biquad, kMaxSections> sections;
    std::array<std::int32_t, kMaxSections> carrier;  // -1: carries nothing
  } rt_;
};

}  // namespace dsp
