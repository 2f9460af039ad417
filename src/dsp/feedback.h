// Feedback suppressor of a channel: finds sustained narrow spectral peaks
// (acoustic feedback) between 100 Hz and 8 kHz and places up to 12 narrow
// peaking cuts on them (-12 dB, deepened in 3 dB steps to -18 dB). In live
// mode a notch whose frequency stays quiet for 180 steps is released; notches
// placed in fixed mode stay until Clear.
//
// Thread contract:
// - Push, Process: the channel's audio thread. Lock-free, no allocation; the
//   notch set is picked up once per period from a triple-buffered hand-over,
//   so a period never sees a half-designed notch.
// - Detect: the feedback loop's task (one step at a time).
// - SetOn, SetMode, On, Fixed: any thread (atomic words).
// - List, Clear: any control thread. Detect, List and Clear share the
//   detection lock, which the audio thread never takes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp/analysis_ring.h"
#include "dsp/biquad.h"
#include "dsp/handover.h"
#include "dsp/window_spectrum.h"

namespace dsp {

// One notch as the page shows it.
struct FeedbackInfo {
  double Freq = 0;    // Hz
  double Depth = 0;   // dB, negative
  bool Fixed = false; // placed in fixed mode
  bool operator==(const FeedbackInfo&) const = default;
};

template <class Json>
void to_json(Json& j, const FeedbackInfo& n) {
  j = Json{{"freq", n.Freq}, {"depth", n.Depth}, {"fixed", n.Fixed}};
}

class FeedbackProcessor {
 public:
  static constexpr int kNotches = 12;

  explicit FeedbackProcessor(double sampleRate);
  FeedbackProcessor(const FeedbackProcessor&) = delete;
  FeedbackProcessor& operator=(const FeedbackProcessor&) = delete;

  void SetOn(bool on) noexcept { on_.store(on, std::memory_order_release); }
  bool On() const noexcept { return on_.load(std::memory_order_acquire); }
  void SetMode(bool fixed) noexcept { fixed_.store(fixed, std::memory_order_release); }
  bool Fixed() const noexcept { return fixed_.load(std::memory_order_acquire); }

  // Appends the mono mix to the detector's history.
  void Push(std::span<const float> left, std::span<const float> right) noexcept { ring_.Push(left, right); }
  // When on, runs the active notches in slot order in place; off: untouched.
  void Process(std::span<float> left, std::span<float> right) noexcept;

  // One detection step; true when a notch was placed, deepened or released.
  bool Detect();
  // The active notches in slot order; nullopt (JSON null) when there is none.
  std::optional<std::vector<FeedbackInfo>> List() const;
  // Releases every notch and forgets the watched peak.
  void Clear();

 private:
  // What the audio thread runs: per slot whether it is active, its design
  // and a placement number (a new placement starts from clean state).
  struct Slot {
    bool active = false;
    std::uint32_t placement = 0;
    BiquadCoefs coefs;
  };
  using Bank = std::array<Slot, kNotches>;

  struct Notch {  // detection side
    bool active = false;
    double freq = 0, depth = 0;
    bool fixed = false;
    int quiet = 0;
    std::uint32_t placement = 0;
    BiquadCoefs coefs;
  };

  bool housekeepLocked();
  bool placeOrDeepenLocked(double freq);
  void releaseLocked(Notch& n);
  void publishLocked();

  const double sr_;
  int minBin_, maxBin_;
  std::atomic<bool> on_{false};
  std::atomic<bool> fixed_{false};
  AnalysisRing ring_;
  Handover<Bank> bank_;

  mutable std::mutex mu_;  // detection side
  WindowSpectrum spectrum_;
  std::array<double, WindowSpectrum::kBins> mag_{};
  std::array<Notch, kNotches> notches_{};
  int candBin_ = 0, candCount_ = 0;
  std::uint32_t placements_ = 0;

  struct Rt {  // audio thread only
    std::array<Biquad, kNotches> sections{};
    std::array<std::uint32_t, kNotches> placement{};
  } rt_;
};

}  // namespace dsp
