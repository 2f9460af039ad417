/*
 * Designs a crossover as a cascade of high-pass and/or low-pass sections on the control side and
 * runs it on the audio side. Set builds a full Design in a local copy and compares it with the
 * last one. Only on a change does Set bump the generation and publish the Design through the
 * Handover. Process takes a new Design at the first piece of a period, copies its coefficients and
 * clears the section state only when the generation differs.
 */
#include "dsp/crossover.h"

#include <algorithm>
#include <vector>

namespace dsp {

namespace {

constexpr double kMinHz = 20, kMaxHz = 20000, kMaxRatio = 0.45;

double limitFreq(double f, int sr) {
  // Example: 30000 Hz at sr 48000 clamps to 20000, under the 21600 cap; at sr 44100 the cap 19845
  // wins.
  return std::min(std::clamp(f, kMinHz, kMaxHz), kMaxRatio * sr);
}

// Each Q is one section, so a slope needs 1, 2 or 4 sections, and "bp" at 48 fills all eight. Any
// slope other than 12 or 48 is treated as 24.
std::span<const double> qsForSlope(int slope) {
  static constexpr double k12[] = {0.5};
  static constexpr double k24[] = {0.7071067811865476, 0.7071067811865476};
  static constexpr double k48[] = {0.5411961, 1.306563, 0.5411961, 1.306563};
  if (slope == 12) return k12;
  if (slope == 48) return k48;
  return k24;
}

}  // namespace

Crossover::Crossover() {
  handover_.edit() = config_;
  handover_.publish();
}

void Crossover::Set(int sr, std::string_view mode, double f1, double f2, int slope) {
  Design next = config_;
  const char* known = mode == "lp" ? "lp" : mode == "hp" ? "hp" : mode == "bp" ? "bp" : nullptr;
  if (known == nullptr) {
    mode_.clear();
    next.active = 0;
  } else {
    f1 = limitFreq(f1, sr);
    f2 = limitFreq(f2, sr);
    // Example: f1 500 and f2 300 become 500 and 2000, two octaves up.
    if (mode == "bp" && f1 >= f2) f2 = limitFreq(4 * f1, sr);
    mode_ = known;
    freq_ = f1;
    slope_ = slope;
    next.active = 0;
    auto add = [&](bool highpass, double f) {
      for (double q : qsForSlope(slope)) {
        // update keeps the slot's previous coefficients whenever this design is not finite.
        next.coefs[next.active++].update(highpass ? designHighpass(sr, f, q)
                                                  : designLowpass(sr, f, q));
      }
    };
    if (mode == "lp") add(false, f1);
    if (mode == "hp") add(true, f1);
    if (mode == "bp") {
      add(true, f1);
      add(false, f2);
    }
    // The 12 dB low band is inverted so that it sums flat with the high band.
    if (slope == 12 && mode == "lp") {
      auto& c = next.coefs[0];
      c.b0 = -c.b0, c.b1 = -c.b1, c.b2 = -c.b2;
    }
  }
  // Only the active sections are compared, so leftovers in unused slots never force a restart.
  const bool same = next.active == config_.active &&
                    std::equal(next.coefs.begin(), next.coefs.begin() + next.active,
                               config_.coefs.begin());
  // Stored before the early return, so Active follows each call even when nothing is republished.
  active_.store(next.active > 0, std::memory_order_relaxed);
  if (same) return;
  ++next.generation;
  config_ = next;
  handover_.edit() = config_;
  handover_.publish();
}

void Crossover::Process(std::span<float> left, std::span<float> right, Piece piece) noexcept {
  const bool first = piece == Piece::First;
  if (first && handover_.acquire()) {
    const Design& d = handover_.current();
    // Coefficients are copied on every acquire, but the filter memories are cleared only when the
    // generation moved.
    for (int i = 0; i < kMaxSections; ++i) rt_.sections[i].c = d.coefs[i];
    if (d.generation != rt_.generation) {
      rt_.generation = d.generation;
      for (auto& s : rt_.sections) s.Reset();
    }
  }
  if (first && reset_.take()) {
    for (auto& s : rt_.sections) s.Reset();
  }
  // The count comes from the same current() Design whose coefficients the sections hold.
  const int n = handover_.current().active;
  std::array<Biquad*, kMaxSections> run;
  for (int i = 0; i < n; ++i) run[i] = &rt_.sections[i];
  ProcessCascade(std::span(run.data(), n), left, right);
}

}  // namespace dsp
