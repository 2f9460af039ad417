/*
 * Turns a list of parametric filters into a cascade of biquad sections and runs that cascade on
 * the audio thread. Configure sanitises each enabled filter, designs it into the next free section
 * of config_, tags the section with a carrier built from the filter's list index and type, and
 * publishes a copy through the handover. At the start of each period, Process takes any new copy,
 * resets sections whose carrier changed, carries out a pending reset, applies the preamp and runs
 * the active sections in order. ResponseDB reads config_, so it reflects the last Configure even
 * before the audio thread has taken it.
 */
#include "dsp/peq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/stereo_loops.h"

namespace dsp {

namespace {

// PK, LS and HS filters closer to 0 dB than this take no section.
constexpr double kPeqSkipDB = 0.01;
// A preamp within this of 1 counts as unity for Active.
constexpr double kUnityTolerance = 1e-6;
constexpr std::int32_t kNoCarrier = -1;

bool hasGain(const std::string& type) { return type == "PK" || type == "LS" || type == "HS"; }

std::int32_t carrierOf(std::size_t listIndex, const std::string& type) {
  // Two upper-case letters make a unique 16-bit tag.
  const auto tag = static_cast<std::int32_t>((type[0] << 8) | type[1]);
  // The list index goes in the upper bits and the type tag in the low 16, so moving a filter to
  // another list position or changing its type gives a different carrier.
  return static_cast<std::int32_t>(listIndex << 16) | tag;
}

}  // namespace

BiquadCoefs designPEQ(double fs, const PEQFilter& f) noexcept {
  if (f.type == "PK") return designPeakingQ(fs, f.freq, f.gain, f.q);
  if (f.type == "LS") return designLowShelfQ(fs, f.freq, f.gain, f.q);
  if (f.type == "HS") return designHighShelfQ(fs, f.freq, f.gain, f.q);
  if (f.type == "LP") return designLowpass(fs, f.freq, f.q);
  if (f.type == "HP") return designHighpass(fs, f.freq, f.q);
  if (f.type == "NO") return designNotch(fs, f.freq, f.q);
  // Any type other than the six gives the identity section.
  return BiquadCoefs::identity();
}

PEQ::PEQ(double sampleRate) : sampleRate_(sampleRate) {
  config_.coefs.fill(BiquadCoefs::identity());
  config_.carrier.fill(kNoCarrier);
  rt_.carrier.fill(kNoCarrier);
  handover_.edit() = config_;
  // This first publish lets the audio thread run with no section and unity preamp before any
  // Configure.
  handover_.publish();
}

void PEQ::Configure(std::span<const PEQFilter> filters, double preampDB) {
  int n = 0;
  for (std::size_t i = 0; i < filters.size() && n < kMaxSections; ++i) {
    if (!filters[i].on) continue;
    const PEQFilter f = Sanitize(filters[i], sampleRate_);
    if (hasGain(f.type) && std::abs(f.gain) < kPeqSkipDB) continue;
    config_.coefs[n].update(designPEQ(sampleRate_, f));
    config_.carrier[n] = carrierOf(i, f.type);
    ++n;
  }
  // Sections past the last one used carry nothing, so a filter that later fills one of them starts
  // from clean state.
  std::fill(config_.carrier.begin() + n, config_.carrier.end(), kNoCarrier);
  config_.active = n;
  const double pre = std::isfinite(preampDB) ? preampDB : 0.0;
  // The clamp to -24..12 dB comes before the conversion: -6 dB gives about 0.501, and NaN or
  // infinity counts as 0 dB.
  config_.preampLin = std::pow(10.0, std::clamp(pre, kMinPreampDB, kMaxPreampDB) / 20);
  handover_.edit() = config_;
  handover_.publish();
  active_.store(n > 0 || std::abs(config_.preampLin - 1) > kUnityTolerance,
                std::memory_order_relaxed);
}

void PEQ::Process(std::span<float> left, std::span<float> right, Piece piece) noexcept {
  const bool first = piece == Piece::First;
  if (first && handover_.acquire()) {
    const Sections& next = handover_.current();
    for (int i = 0; i < kMaxSections; ++i) {
      rt_.sections[i].c = next.coefs[i];
      // Coefficients always follow the new set, but state is cleared only where the carried filter
      // changed, so a retuned filter keeps its state.
      if (rt_.carrier[i] != next.carrier[i]) rt_.sections[i].Reset();
      rt_.carrier[i] = next.carrier[i];
    }
  }
  // Both checks run only on the First piece, so a period split into pieces switches sets and
  // resets at most once, at its start.
  if (first && reset_.take()) {
    for (auto& s : rt_.sections) s.Reset();
  }
  const Sections& cur = handover_.current();
  const auto g = static_cast<float>(cur.preampLin);
  // An exact comparison: a gain of exactly 1 skips the scaling pass.
  if (g != 1.0f) {
    scaleInto(left.data(), left.data(), left.size(), g);
    scaleInto(right.data(), right.data(), right.size(), g);
  }
  std::array<Biquad*, kMaxSections> run;
  for (int i = 0; i < cur.active; ++i) run[i] = &rt_.sections[i];
  ProcessCascade(std::span(run.data(), cur.active), left, right);
}

double PEQ::ResponseDB(double f) const {
  // Angular frequency per sample: 1000 Hz at 48 kHz gives w of about 0.131. The result is the sum
  // of each section's magnitude in dB plus the preamp.
  const double w = 2 * std::numbers::pi * f / sampleRate_;
  double db = 20 * std::log10(config_.preampLin);
  for (int i = 0; i < config_.active; ++i) db += config_.coefs[i].magnitudeDB(w);
  return db;
}

}  // namespace dsp
