#include "engine/low_cut.h"

#include <algorithm>
#include <array>
#include <span>

#include "dsp/biquad.h"

namespace engine {

namespace {
// Butterworth quality factors: one second-order section, or two forming the
// fourth order.
constexpr double kQ2 = 0.70710678;
constexpr double kQ4a = 0.5411961, kQ4b = 1.306563;
constexpr double kDefaultHz = 80, kMinHz = 20, kMaxRatio = 0.45;
}  // namespace

LowCut::LowCut() {
  handover_.edit() = config_;
  handover_.publish();
}

void LowCut::Set(double rate, bool on, double hz, int slopeDB) noexcept {
  Design d;
  if (on) {
    double f = hz;
    if (!(f >= kMinHz)) f = kDefaultHz;  // also a value that is not a number
    f = std::min(f, kMaxRatio * rate);
    if (slopeDB >= 24) {
      d.coefs[0] = dsp::designHighpass(rate, f, kQ4a);
      d.coefs[1] = dsp::designHighpass(rate, f, kQ4b);
      d.n = 2;
    } else {
      d.coefs[0] = dsp::designHighpass(rate, f, kQ2);
      d.n = 1;
    }
    hz_ = f;
  } else {
    hz_ = 0;
  }
  d.generation = config_.generation;
  if (d.n != config_.n || d.coefs != config_.coefs) ++d.generation;
  if (d.generation == config_.generation) return;
  config_ = d;
  handover_.edit() = config_;
  handover_.publish();
}

void LowCut::Process(std::span<float> left, std::span<float> right, dsp::Piece piece) noexcept {
  const bool first = piece == dsp::Piece::First;
  if (first && handover_.acquire()) {
    const auto& d = handover_.current();
    if (d.generation != rt_.generation) {
      rt_.generation = d.generation;
      for (std::size_t i = 0; i < rt_.sections.size(); ++i) {
        rt_.sections[i].c = d.coefs[i];
        rt_.sections[i].Reset();
      }
    }
  }
  // Both sections in one pass (the same samples as one after the other).
  std::array<dsp::Biquad*, 2> run{&rt_.sections[0], &rt_.sections[1]};
  dsp::ProcessCascade(std::span(run.data(), static_cast<std::size_t>(handover_.current().n)), left, right);
}

}  // namespace engine
