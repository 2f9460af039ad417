/*
 * Designs the equaliser's sections on the control thread and runs the chosen subset on the audio
 * thread. Configure clamps the gains, designs each section of the mode into config_, and lists in
 * run the bands whose gain is not about 0 dB. It then publishes the whole Bands set through the
 * Handover. Process copies all coefficients when a new set arrives and cascades only the listed
 * bands. ImpulseResponse replays config_ through separate local sections.
 */
#include "dsp/eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/band_freqs.h"

namespace dsp {

namespace {

constexpr double kShelfLowHz = 80, kShelfHighHz = 8000;
constexpr double kMidHz = 1000, kMidOctaves = 1.5;
constexpr double kOctave = 1, kThirdOctave = 0.3333333333333333;
// The 31-band sections stay clear of Nyquist at low rates.
constexpr double kMaxFreqRatio31 = 0.45;
// Bands closer to 0 dB than this cost nothing.
constexpr double kSkipDB = 0.01;

}  // namespace

EQ::EQ(double sampleRate) : sampleRate_(sampleRate) {
  // Identity sections give update a finite set to fall back on and make slots that are never
  // designed pass signal unchanged.
  config_.coefs.fill(BiquadCoefs::identity());
  handover_.edit() = config_;
  handover_.publish();
}

void EQ::Configure(int mode, std::span<const double> gains) {
  mode_ = mode;
  for (std::size_t i = 0; i < gains_.size(); ++i) {
    // Example: gains {3, NaN} in ThreeBand mode become 3, 0, 0, and a gain of 20 becomes 12.
    const double g = i < gains.size() && std::isfinite(gains[i]) ? gains[i] : 0.0;
    gains_[i] = std::clamp(g, -kMaxGainDB, kMaxGainDB);
  }
  const double fs = sampleRate_;
  auto& c = config_.coefs;
  const auto& g = gains_;
  int active = 0;
  // Sections at or beyond a mode's count keep their old coefficients but are never listed in run.
  // Off and unknown modes leave active at 0, so nothing runs.
  switch (static_cast<EQMode>(mode)) {
    case EQMode::TwoBand:
      c[0].update(designLowShelf(fs, kShelfLowHz, g[0]));
      c[1].update(designHighShelf(fs, kShelfHighHz, g[1]));
      active = 2;
      break;
    case EQMode::ThreeBand:
      c[0].update(designLowShelf(fs, kShelfLowHz, g[0]));
      c[1].update(designPeaking(fs, kMidHz, g[1], kMidOctaves));
      c[2].update(designHighShelf(fs, kShelfHighHz, g[2]));
      active = 3;
      break;
    case EQMode::Bands11:
      for (std::size_t i = 0; i < kBandFreqs11.size(); ++i)
        c[i].update(designPeaking(fs, kBandFreqs11[i], g[i], kOctave));
      active = kBandFreqs11.size();
      break;
    case EQMode::Bands31:
      for (std::size_t i = 0; i < kBandFreqs31.size(); ++i) {
        // For example, at 32000 Hz any band above 14400 Hz is designed at 14400 Hz.
        const double f = std::min(kBandFreqs31[i], kMaxFreqRatio31 * fs);
        c[i].update(designPeaking(fs, f, g[i], kThirdOctave));
      }
      active = kBandFreqs31.size();
      break;
    default:
      break;
  }
  config_.runCount = 0;
  for (int i = 0; i < active; ++i) {
    // Bands within ±0.01 dB are still designed and published but are left out of run.
    if (g[i] > -kSkipDB && g[i] < kSkipDB) continue;
    config_.run[config_.runCount++] = static_cast<std::uint8_t>(i);
  }
  handover_.edit() = config_;
  handover_.publish();
}

void EQ::Process(std::span<float> left, std::span<float> right, Piece piece) noexcept {
  const bool first = piece == Piece::First;
  if (first && handover_.acquire()) {
    const auto& coefs = handover_.current().coefs;
    // Only the coefficients change; each Biquad keeps its state, which is what keeps a gain change
    // from clicking.
    for (std::size_t i = 0; i < coefs.size(); ++i) rt_.sections[i].c = coefs[i];
  }
  if (first && reset_.take()) {
    for (auto& s : rt_.sections) s.Reset();
  }
  runBands(handover_.current(), rt_.sections, left, right);
}

void EQ::runBands(const Bands& b, std::span<Biquad, kMaxBands> sections, std::span<float> left,
                  std::span<float> right) noexcept {
  std::array<Biquad*, kMaxBands> run;
  // Configure writes only indices below active, which is at most kMaxBands, so the pointer table
  // stays in range.
  for (int k = 0; k < b.runCount; ++k) run[k] = &sections[b.run[k]];
  ProcessCascade(std::span(run.data(), b.runCount), left, right);
}

std::vector<float> EQ::ImpulseResponse(std::size_t n) {
  std::vector<float> left(n);
  if (n == 0) return left;
  left[0] = 1;
  std::array<Biquad, kMaxBands> sections;
  // Local sections leave the live filter state alone; runBands is static so that it can drive
  // them.
  for (std::size_t i = 0; i < sections.size(); ++i) sections[i].c = config_.coefs[i];
  runBands(config_, sections, left, {});
  FadeOutTail(left);
  Reset();
  return left;
}

void FadeOutTail(std::span<float> x) {
  // With fewer than 10 samples m is 0 and nothing fades. For n = 100 the weights fall from about
  // 0.976 to 0 over the last 10.
  const std::size_t n = x.size(), m = n / 10;
  for (std::size_t k = 0; k < m; ++k) {
    const double w = 0.5 * (1 + std::cos(std::numbers::pi * double(k + 1) / double(m)));
    float& v = x[n - m + k];
    v = static_cast<float>(v * w);
  }
}

}  // namespace dsp
