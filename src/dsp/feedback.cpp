/*
 * Detect turns the spectrum of the pushed history into dB, releases live notches whose frequency
 * has gone quiet, and looks for the loudest bin between minBin_ and maxBin_ that stands
 * kProminenceDB above its neighbourhood. A peak that holds within one bin for kPersistSteps steps
 * places a new notch or deepens a nearby one. All detection state in notches_ is kept under mu_.
 * Any change is copied into a Bank and published through the handover. Process acquires the newest
 * bank each period and runs the active sections in slot order.
 */
#include "dsp/feedback.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {
constexpr double kFloorDB = -50;        // peaks and notch bins below this are quiet
constexpr double kProminenceDB = 14;    // peak over its neighbourhood
constexpr int kNeighbours = 24;         // bins each side for the neighbourhood
constexpr int kPersistSteps = 18;       // about 0.3 s of 16 ms steps
constexpr int kReleaseSteps = 180;      // about 2.9 s of quiet
constexpr double kPlaceDB = -12, kStepDB = -3, kDeepestDB = -18;
constexpr double kBandwidthOct = 0.1;
}  // namespace

FeedbackProcessor::FeedbackProcessor(double sampleRate) : sr_(sampleRate) {
  // Bin k sits at k*res Hz, and minBin_ is at least 1 so the DC bin is never searched. With res =
  // 12 Hz, 100/12 floors to bin 8 and 8000/12 ceils to bin 667.
  const double res = sampleRate / WindowSpectrum::kSize;
  minBin_ = std::max(1, static_cast<int>(std::floor(100.0 / res)));
  maxBin_ = std::min(static_cast<int>(WindowSpectrum::kBins) - 1, static_cast<int>(std::ceil(8000.0 / res)));
}

void FeedbackProcessor::Process(std::span<float> left, std::span<float> right) noexcept {
  if (!On()) return;
  // The bank is acquired once per call, so a whole period runs on one set; when nothing new was
  // published, the previous bank stays current.
  bank_.acquire();
  const Bank& bank = bank_.current();
  std::array<Biquad*, kNotches> run;
  std::size_t n = 0;
  for (int i = 0; i < kNotches; ++i) {
    const Slot& s = bank[i];
    if (!s.active) continue;
    Biquad& sec = rt_.sections[i];
    // A new placement number means the slot holds a newly placed notch, so the old filter state is
    // cleared. Deepening keeps the number and only swaps coefficients, so the state carries on.
    if (rt_.placement[i] != s.placement) {
      rt_.placement[i] = s.placement;
      sec.Reset();
    }
    sec.c = s.coefs;
    run[n++] = &sec;
  }
  // run points into rt_.sections for active slots only, in slot order; with no active notch
  // nothing is touched.
  if (n > 0) ProcessCascade({run.data(), n}, left, right);
}

bool FeedbackProcessor::Detect() {
  if (!On()) return false;
  std::lock_guard lock(mu_);
  // When Analyze yields no spectrum, the step does nothing, not even housekeeping.
  if (!spectrum_.Analyze(ring_)) return false;
  const auto power = spectrum_.power();
  // Power at or below 1e-12 maps to -120 dB, which also keeps log10 away from zero.
  for (std::size_t k = 0; k < mag_.size(); ++k) mag_[k] = power[k] <= 1e-12 ? -120.0 : 10.0 * std::log10(power[k]);

  // Housekeeping runs on every analysed step before the peak search, so a release is still
  // published when no peak qualifies.
  bool changed = housekeepLocked();
  // Any step without a qualifying peak drops the watched candidate, so persistence counts unbroken
  // runs of qualifying steps.
  auto forget = [&] {
    candBin_ = candCount_ = 0;
    if (changed) publishLocked();
    return changed;
  };

  int peak = minBin_;
  for (int k = minBin_; k <= maxBin_; ++k)
    if (mag_[k] > mag_[peak]) peak = k;
  if (mag_[peak] < kFloorDB) return forget();

  double sum = 0;
  int count = 0;
  const int last = static_cast<int>(mag_.size()) - 1;
  // The neighbourhood average skips bin 0 and the peak with two bins either side. For peak 10 it
  // takes bins 1..34 without 8..12, which is 29 bins.
  for (int k = std::max(peak - kNeighbours, 1); k <= std::min(peak + kNeighbours, last); ++k) {
    if (std::abs(k - peak) <= 2) continue;
    sum += mag_[k];
    ++count;
  }
  const double around = count > 0 ? sum / count : -120.0;
  if (mag_[peak] - around < kProminenceDB) return forget();

  // candBin_ 0 means none, because peaks are at least bin 1. Drift is measured from the first bin
  // seen: 100, 101 keeps counting, but 102 restarts.
  if (candBin_ != 0 && std::abs(peak - candBin_) <= 1) {
    ++candCount_;
  } else {
    candBin_ = peak;
    candCount_ = 1;
  }
  if (candCount_ >= kPersistSteps) {
    // The count restarts after acting, so a peak that lasts another kPersistSteps steps deepens
    // the notch again.
    candCount_ = 0;
    changed = placeOrDeepenLocked(peak * sr_ / WindowSpectrum::kSize) || changed;
  }
  if (changed) publishLocked();
  return changed;
}

bool FeedbackProcessor::housekeepLocked() {
  bool changed = false;
  const double res = sr_ / WindowSpectrum::kSize;
  for (auto& n : notches_) {
    if (!n.active || n.fixed) continue;
    const auto bin = static_cast<long>(std::round(n.freq / res));
    // Any level above the floor at the notch's bin counts as not quiet, even though the notch is
    // cutting it. Fixed notches are skipped and never released here.
    if (bin >= 1 && bin < static_cast<long>(mag_.size()) && mag_[bin] > kFloorDB) {
      n.quiet = 0;
    } else if (++n.quiet >= kReleaseSteps) {
      releaseLocked(n);
      changed = true;
    }
  }
  return changed;
}

bool FeedbackProcessor::placeOrDeepenLocked(double freq) {
  for (auto& n : notches_) {
    // A peak within a twelfth of an octave of an active notch counts as that notch. For 1050 Hz
    // against 1000 Hz, log2(1.05) is about 0.070, below 0.083, so the notch is deepened.
    if (!n.active || std::abs(std::log2(freq / n.freq)) >= 1.0 / 12.0) continue;
    n.quiet = 0;
    // The notch is marked not quiet even at full depth, but nothing changes, so false keeps the
    // bank unpublished.
    if (n.depth <= kDeepestDB) return false;
    // Depth goes -12, -15, -18 and is clamped there.
    n.depth = std::max(n.depth + kStepDB, kDeepestDB);
    n.coefs.update(designPeaking(sr_, n.freq, n.depth, kBandwidthOct));
    return true;
  }

  // The first inactive slot is used. Failing that, live mode evicts the non-fixed notch with the
  // most quiet steps. In fixed mode, or when every slot is fixed, nothing is placed.
  const bool fixedMode = Fixed();
  Notch* slot = nullptr;
  for (auto& n : notches_)
    if (!n.active) {
      slot = &n;
      break;
    }
  if (!slot && !fixedMode) {
    for (auto& n : notches_)
      if (!n.fixed && (!slot || n.quiet > slot->quiet)) slot = &n;
  }
  if (!slot) return false;

  *slot = Notch{true, freq, kPlaceDB, fixedMode, 0, ++placements_, BiquadCoefs::identity()};
  slot->coefs.update(designPeaking(sr_, freq, kPlaceDB, kBandwidthOct));
  return true;
}

void FeedbackProcessor::releaseLocked(Notch& n) {
  n.active = false;
  n.freq = n.depth = 0;
  n.fixed = false;
  n.quiet = 0;
}

void FeedbackProcessor::publishLocked() {
  Bank& b = bank_.edit();
  // Every slot is rewritten because edit() hands back a stale set.
  for (int i = 0; i < kNotches; ++i) b[i] = Slot{notches_[i].active, notches_[i].placement, notches_[i].coefs};
  bank_.publish();
}

std::optional<std::vector<FeedbackInfo>> FeedbackProcessor::List() const {
  std::lock_guard lock(mu_);
  std::vector<FeedbackInfo> out;
  for (const auto& n : notches_)
    if (n.active) out.push_back({n.freq, n.depth, n.fixed});
  // No active notch gives nullopt, not an empty list.
  if (out.empty()) return std::nullopt;
  return out;
}

void FeedbackProcessor::Clear() {
  std::lock_guard lock(mu_);
  for (auto& n : notches_) releaseLocked(n);
  candBin_ = candCount_ = 0;
  // Clear publishes even when nothing was active.
  publishLocked();
}

}  // namespace dsp
