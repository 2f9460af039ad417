#include "dsp/loudness_history.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// -70 LUFS as a mean square: 10^((-70 + 0.691) / 10).
const double kAbsGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);

double toLufs(double power) { return -0.691 + 10.0 * std::log10(power); }

// Room for one more value: doubling, but never past the cap.
void makeRoom(std::vector<float>& v, std::size_t more) {
  if (v.size() + more <= v.capacity()) return;
  v.reserve(std::min(LoudnessHistory::kCap, std::max<std::size_t>({1024, 2 * v.capacity(), v.size() + more})));
}

void halve(std::vector<float>& v) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < v.size(); r += 2) v[w++] = v[r];
  v.resize(w);
}

void sumAbove(const std::vector<float>& v, double& sum, std::size_t& count) {
  sum = 0;
  count = 0;
  for (double p : v)
    if (p > kAbsGate) sum += p, ++count;
}

}  // namespace

void LoudnessHistory::Clear() {
  momentary_.clear();
  shortTerm_.clear();
  stSorted_.clear();
  momAboveSum_ = stAboveSum_ = 0;
  momAboveCount_ = stAboveCount_ = 0;
}

void LoudnessHistory::AddMomentary(double power) {
  if (momentary_.size() >= kCap) {
    halve(momentary_);
    sumAbove(momentary_, momAboveSum_, momAboveCount_);
  }
  makeRoom(momentary_, 1);
  const float p = static_cast<float>(power);
  momentary_.push_back(p);
  if (p > kAbsGate) momAboveSum_ += p, ++momAboveCount_;
}

void LoudnessHistory::AddShortTerm(std::span<const double> powers) {
  while (!powers.empty()) {
    if (shortTerm_.size() >= kCap) {
      halve(shortTerm_);
      stSorted_ = shortTerm_;
      std::sort(stSorted_.begin(), stSorted_.end());
      sumAbove(shortTerm_, stAboveSum_, stAboveCount_);
    }
    const auto wide = powers.first(std::min(powers.size(), kCap - shortTerm_.size()));
    powers = powers.subspan(wide.size());
    makeRoom(shortTerm_, wide.size());
    makeRoom(stSorted_, wide.size());
    const std::size_t first = shortTerm_.size();
    for (double p : wide) shortTerm_.push_back(static_cast<float>(p));
    const std::span<const float> batch(shortTerm_.data() + first, wide.size());
    for (double p : batch)
      if (p > kAbsGate) stAboveSum_ += p, ++stAboveCount_;
    // A poll usually brings one or two values: insert them; a backlog is
    // cheaper sorted and merged.
    if (batch.size() <= 16) {
      for (float p : batch) stSorted_.insert(std::upper_bound(stSorted_.begin(), stSorted_.end(), p), p);
    } else {
      const auto mid = static_cast<std::ptrdiff_t>(stSorted_.size());
      stSorted_.insert(stSorted_.end(), batch.begin(), batch.end());
      std::sort(stSorted_.begin() + mid, stSorted_.end());
      std::inplace_merge(stSorted_.begin(), stSorted_.begin() + mid, stSorted_.end());
    }
  }
}

double LoudnessHistory::Integrated() const {
  if (momAboveCount_ == 0) return -120;
  const double gate = std::max(kAbsGate, momAboveSum_ / static_cast<double>(momAboveCount_) * 0.1);
  double sum = 0;
  std::size_t count = 0;
  for (const float p : momentary_) {
    const bool kept = p > gate;
    sum += kept ? double{p} : 0.0;
    count += kept;
  }
  return count == 0 ? -120 : toLufs(sum / static_cast<double>(count));
}

double LoudnessHistory::Range() const {
  if (stAboveCount_ < 10) return 0;
  const double gate = std::max(kAbsGate, stAboveSum_ / static_cast<double>(stAboveCount_) * 0.01);
  const auto first = std::upper_bound(stSorted_.begin(), stSorted_.end(), gate);
  const auto m = static_cast<std::size_t>(stSorted_.end() - first);
  if (m < 10) return 0;
  const double lo = first[static_cast<std::ptrdiff_t>(0.1 * static_cast<double>(m - 1))];
  const double hi = first[static_cast<std::ptrdiff_t>(0.95 * static_cast<double>(m - 1))];
  return toLufs(hi) - toLufs(lo);
}

}  // namespace dsp
