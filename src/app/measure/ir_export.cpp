/*
 * Builds a loudspeaker-correction impulse response from the equaliser's 31 gains, optionally
 * convolves it with a cabinet response, limits its peak and names the output file. irRate and
 * irTaps snap the page's choices to the allowed values.
 */
#include "app/measure/ir_export.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "dsp/eq.h"

namespace app {

int irRate(std::int64_t rate) {
  return rate == 44100 || rate == 48000 || rate == 96000 ? static_cast<int>(rate) : 48000;
}

int irTaps(std::int64_t taps) {
  return taps == 1024 || taps == 2048 || taps == 4096 || taps == 8192 ? static_cast<int>(taps) : 2048;
}

std::vector<float> eqImpulseResponse(std::span<const double> gains, int rate, int taps) {
  dsp::EQ eq(rate);
  eq.Configure(static_cast<int>(dsp::EQMode::Bands31), gains);
  return eq.ImpulseResponse(static_cast<std::size_t>(taps));
}

std::vector<float> convolveTrim(std::span<const float> a, std::span<const float> b, std::size_t n) {
  // An empty cabinet (no complete frame) convolves to silence.
  if (a.empty() && b.empty()) return {};
  // When only one input is empty, the full length is the other's size minus one and no product is
  // ever added, so the result is silent too.
  std::vector<double> full(a.size() + b.size() - 1);
  // Direct form: a cabinet of 65536 samples by 8192 taps is half a billion
  // multiply-adds, a few seconds on the page call's own task.
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A zero sample skips its whole row of products.
    if (a[i] == 0) continue;
    const double ai = a[i];
    double* out = full.data() + i;
    for (std::size_t j = 0; j < b.size(); ++j) out[j] += ai * b[j];
  }
  const std::size_t m = std::min(n, full.size());
  std::vector<float> r(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(m));
  dsp::FadeOutTail(r);
  return r;
}

void limitPeak(std::span<float> ir) {
  float peak = 0;
  for (float v : ir) peak = std::max(peak, std::fabs(v));
  // A peak of 1.2 scales every sample by 0.891/1.2, about 0.74.
  if (peak <= kIRPeak) return;
  const float scale = kIRPeak / peak;
  for (float& v : ir) v *= scale;
}

std::string irFileName(int rate, const std::string& cabinet) {
  if (!cabinet.empty()) return cabinet + "+SOV-correction.wav";
  if (rate == 44100) return "SOV-speaker-correction-44k1.wav";
  return fmt::format("SOV-speaker-correction-{}k.wav", rate / 1000);
}

}  // namespace app
