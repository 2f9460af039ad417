/*
 * Turns one take's lag into an arrival time in milliseconds at 48 kHz, and reduces a series of
 * passes to rounded medians. takeArrivalMS checks a single take, and summariseAlignment pairs the
 * reference and target arrivals pass by pass.
 */
#include "app/measure/align_result.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double tenth(double v) { return std::round(v * 10) / 10; }  // halves away from zero

}  // namespace

base::Result<double> takeArrivalMS(std::int64_t lag, double quality, std::optional<double> chirpStart,
                                   std::int64_t bus) {
  const double arrival = static_cast<double>(lag) - chirpStart.value_or(0);
  // With chirpStart 1000, a lag of 952 gives an arrival of -48 samples, exactly -1 ms, which is
  // kept; a lag of 951 is refused as too early.
  if (!chirpStart || lag < 0 || arrival < -kAlignEarlyMS * 48 || quality < kMinAlignQuality) {
    return base::errorf(
        "chirp not detected on bus {} (quality {:.1f}) — check mic channel, levels and that other sources are muted",
        bus + 1, quality);
  }
  return arrival / 48;
}

AlignResult summariseAlignment(std::vector<double> refMS, std::vector<double> targetMS, double lowestQuality) {
  std::vector<double> diffs;
  for (std::size_t i = 0; i < std::min(refMS.size(), targetMS.size()); ++i) diffs.push_back(targetMS[i] - refMS[i]);
  // With no pairs, the spread is 0 and the iterators are never dereferenced.
  const auto [lo, hi] = std::minmax_element(diffs.begin(), diffs.end());
  return {tenth(median(refMS)), tenth(median(targetMS)), tenth(median(diffs)),
          diffs.empty() ? 0 : tenth(*hi - *lo), std::round(lowestQuality)};
}

}  // namespace app
