#include "app/measure/auto_eq.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "dsp/rta.h"

namespace app {

bool BandAverage::add(const std::optional<std::vector<double>>& levels) {
  if (!levels || levels->size() != kEQBands) return false;
  if (*std::max_element(levels->begin(), levels->end()) <= kSilentReadingDB) return false;
  for (int b = 0; b < kEQBands; ++b) sum_[b] += std::pow(10.0, (*levels)[b] / 10);
  ++counted_;
  return true;
}

std::array<double, kEQBands> BandAverage::levels() const {
  std::array<double, kEQBands> out{};
  for (int b = 0; b < kEQBands; ++b) out[b] = 10 * std::log10(sum_[b] / std::max(counted_, 1) + 1e-12);
  return out;
}

const std::array<double, kEQBands>& pinkNoiseReading() {
  static const auto table = [] {
    // Pink noise has a power density of 1/f: transform bin k holds power in
    // proportion to 1/k, and a band the sum over its bins.
    const dsp::RTA rta(48000);
    std::array<double, kEQBands> out{};
    for (int b = 0; b < kEQBands; ++b) {
      double p = 0;
      for (int k = rta.binLo(b); k <= rta.binHi(b); ++k) p += 1.0 / k;
      out[b] = 10 * std::log10(p);
    }
    return out;
  }();
  return table;
}

std::vector<double> flatteningGains(const std::array<double, kEQBands>& levels) {
  constexpr int kFirst = 7, kLast = 26;  // 100 Hz .. 8 kHz
  const double ref = std::accumulate(levels.begin() + kFirst, levels.begin() + kLast + 1, 0.0) / (kLast - kFirst + 1);
  std::vector<double> gains(kEQBands);
  for (int b = 0; b < kEQBands; ++b) {
    if (levels[b] < ref - 25) continue;  // a band the speaker cannot play is left alone
    const double g = std::clamp(ref - levels[b], -12.0, 6.0);
    gains[b] = std::round(g * 10) / 10;  // std::round rounds halves away from zero
  }
  return gains;
}

}  // namespace app
