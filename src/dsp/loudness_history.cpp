#include "dsp/loudness_history.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// -70 LUFS as a mean square: 10^((-70 + 0.691) / 10).
const double kAbsGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);

// 0.02 LU bins over 200 LU: up to +130 LUFS, beyond the loudest input a
// meter takes (samples are held at +120 dBFS). Louder values count in the
// last bin.
constexpr double kBinLU = 0.02;
constexpr std::size_t kBins = 10000;
// The power ratio from one bin's centre to the next.
const double kBinStep = std::pow(10.0, kBinLU / 10.0);
// The first bin's centre as a power.
const double kFirstCentre = kAbsGate * std::pow(10.0, kBinLU / 20.0);

double toLufs(double power) { return -0.691 + 10.0 * std::log10(power); }

std::size_t binOf(double power) {
  const double bin = std::floor(10.0 * std::log10(power / kAbsGate) / kBinLU);
  return static_cast<std::size_t>(std::clamp(bin, 0.0, static_cast<double>(kBins - 1)));
}

}  // namespace

LoudnessHistory::LoudnessHistory() {
  momentary_.bins.assign(kBins, 0);
  shortTerm_.bins.assign(kBins, 0);
}

void LoudnessHistory::Counts::add(double power) {
  if (!(power > kAbsGate)) return;
  const std::size_t b = binOf(power);
  ++bins[b];
  top = std::max(top, b + 1);
  aboveSum += power;
  ++aboveCount;
}

void LoudnessHistory::Counts::clear() {
  std::fill(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(top), 0);
  top = 0;
  aboveSum = 0;
  aboveCount = 0;
}

void LoudnessHistory::Clear() {
  momentary_.clear();
  shortTerm_.clear();
}

void LoudnessHistory::AddMomentary(double power) { momentary_.add(power); }

void LoudnessHistory::AddShortTerm(std::span<const double> powers) {
  for (double p : powers) shortTerm_.add(p);
}

double LoudnessHistory::Integrated() const {
  const Counts& c = momentary_;
  if (c.aboveCount == 0) return -120;
  const double gate = std::max(kAbsGate, c.aboveSum / static_cast<double>(c.aboveCount) * 0.1);
  double sum = 0;
  std::uint64_t count = 0;
  double centre = kFirstCentre;
  for (std::size_t b = 0; b < c.top; ++b, centre *= kBinStep) {
    if (centre <= gate || c.bins[b] == 0) continue;
    sum += centre * c.bins[b];
    count += c.bins[b];
  }
  return count == 0 ? -120 : toLufs(sum / static_cast<double>(count));
}

double LoudnessHistory::Range() const {
  const Counts& c = shortTerm_;
  if (c.aboveCount < 10) return 0;
  const double gate = std::max(kAbsGate, c.aboveSum / static_cast<double>(c.aboveCount) * 0.01);
  // The first bin whose centre is above the gate, and the values from it on.
  std::size_t first = 0;
  for (double centre = kFirstCentre; first < c.top && centre <= gate; ++first) centre *= kBinStep;
  std::uint64_t m = 0;
  for (std::size_t b = first; b < c.top; ++b) m += c.bins[b];
  if (m < 10) return 0;
  // The bins holding the values at two ranks of the ascending order.
  const auto binAt = [&](std::uint64_t rank) {
    std::size_t b = first;
    for (std::uint64_t seen = c.bins[b]; seen <= rank; seen += c.bins[b]) ++b;
    return b;
  };
  const auto lo = binAt(static_cast<std::uint64_t>(0.1 * static_cast<double>(m - 1)));
  const auto hi = binAt(static_cast<std::uint64_t>(0.95 * static_cast<double>(m - 1)));
  return static_cast<double>(hi - lo) * kBinLU;
}

}  // namespace dsp
