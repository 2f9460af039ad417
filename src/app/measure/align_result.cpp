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

AlignResult summariseAlignment(std::vector<double> refMS, std::vector<double> targetMS, double lowestQuality) {
  std::vector<double> diffs;
  for (std::size_t i = 0; i < std::min(refMS.size(), targetMS.size()); ++i) diffs.push_back(targetMS[i] - refMS[i]);
  const auto [lo, hi] = std::minmax_element(diffs.begin(), diffs.end());
  return {tenth(median(refMS)), tenth(median(targetMS)), tenth(median(diffs)),
          diffs.empty() ? 0 : tenth(*hi - *lo), std::round(lowestQuality)};
}

}  // namespace app
