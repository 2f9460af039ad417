// Resampling quality measured, not assumed: tones converted by our resampler
// and by libsoxr, each output fitted with a sine at the known frequency, the
// residual (distortion, aliasing, imaging and noise) against the fit; and our
// float arithmetic held against the same kernel summed in double.
#include "engine/resample.h"

#include "resample_soxr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

namespace {

// THD+N in dB of `y` (one channel of interleaved stereo, channel `ch`) against
// the best sine of frequency `f` at `rate`, plus offset, over [skip, end-skip).
double thdn(const std::vector<float>& y, int ch, double f, double rate, std::size_t skip) {
  const std::size_t n = y.size() / 2;
  // Normal equations for a cos + b sin + c.
  double m[3][3] = {}, v[3] = {};
  const double w = 2 * std::numbers::pi * f / rate;
  for (std::size_t i = skip; i + skip < n; ++i) {
    const double b[3] = {std::cos(w * i), std::sin(w * i), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
      v[r] += b[r] * y[2 * i + ch];
    }
  }
  // Cramer's rule on the 3x3 system.
  const auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double x[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) mk[r][c] = c == k ? v[r] : m[r][c];
    x[k] = det(mk) / d;
  }
  double sig = 0, res = 0;
  for (std::size_t i = skip; i + skip < n; ++i) {
    const double fit = x[0] * std::cos(w * i) + x[1] * std::sin(w * i);
    sig += fit * fit;
    const double r = y[2 * i + ch] - fit - x[2];
    res += r * r;
  }
  return 10 * std::log10(res / sig);
}

std::vector<float> toneAt(double f, double rate, std::size_t frames) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double ph = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
    v[2 * i] = static_cast<float>(0.5 * std::sin(ph));
    v[2 * i + 1] = static_cast<float>(0.5 * std::cos(ph));
  }
  return v;
}

// As the receiver runs it: blocks of 480 frames, the cutoff 0.92 of the
// smaller Nyquist frequency.
std::vector<float> ours(const std::vector<float>& in, double step) {
  engine::sincResampler rs(step > 1 ? 0.92 / step : 0.92);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) / step) + 4096);
  for (std::size_t i = 0; i < in.size(); i += 960) {
    rs.process(std::span(in).subspan(i, std::min<std::size_t>(960, in.size() - i)), step, out);
  }
  return out;
}

std::vector<float> soxr(const soxrref::Api& a, const std::vector<float>& in, double inRate,
                        double outRate) {
  soxrref::Resampler rs(a, inRate, outRate, false);
  EXPECT_TRUE(rs.ok());
  std::vector<float> out(in.size() * 2 + 4096);
  std::size_t n = rs.process(in, out);
  n += rs.process({}, std::span(out).subspan(2 * n));
  out.resize(2 * n);
  return out;
}

TEST(ResampleQuality, ThdNoiseOfTonesUpTo16kHzNextToSoxr) {
  const soxrref::Api* ref = soxrref::api();
  ASSERT_NE(ref, nullptr) << "libsoxr.so.0 (libsoxr0) not found";
  const struct {
    const char* what;
    double inRate;
  } conversions[] = {{"44.1 -> 48 kHz", 44100}, {"+1000 ppm", 48048}, {"-1000 ppm", 47952}};
  const double outRate = 48000;
  for (const auto& c : conversions) {
    for (const double f : {100.0, 1000.0, 4000.0, 8000.0, 12000.0, 15000.0, 15750.0, 16000.0}) {
      const auto in = toneAt(f, c.inRate, static_cast<std::size_t>(c.inRate));
      const auto a = ours(in, c.inRate / outRate);
      const auto b = soxr(*ref, in, c.inRate, outRate);
      double worstOurs = -300, worstSoxr = -300;
      for (int ch = 0; ch < 2; ++ch) {
        worstOurs = std::max(worstOurs, thdn(a, ch, f, outRate, 2000));
        worstSoxr = std::max(worstSoxr, thdn(b, ch, f, outRate, 2000));
      }
      std::printf("THD+N %-15s %6.0f Hz: ours %7.1f dB, libsoxr HQ %7.1f dB\n", c.what, f,
                  worstOurs, worstSoxr);
      // Near equal rates the first image of a tone above 15.75 kHz (at about
      // 32 kHz) meets the -96 dB stopband ripple of the 32-tap Kaiser (beta 9)
      // kernel; with the further images that gives -94.5 dB at 16 kHz.
      const double limit = c.inRate != 44100 && f > 15750 ? -94.0 : -95.0;
      EXPECT_LE(worstOurs, limit) << c.what << " " << f << " Hz";
      // The measurement itself must be able to see better than -95 dB.
      EXPECT_LE(worstSoxr, -95.0) << c.what << " " << f << " Hz";
    }
  }
}

// The resampler's own kernel evaluated the plain way: each output frame's 32
// coefficients interpolated exactly as the resampler interpolates them, the
// taps summed in double. What its float sums are held against.
class Exact {
 public:
  explicit Exact(std::span<const float> table) : table_(table) {}

  // Appends `input` and every output frame it allows to `out`, as process().
  void process(std::span<const float> input, double step, std::vector<double>& out) {
    in_.insert(in_.end(), input.begin(), input.end());
    const auto frames = static_cast<long>(in_.size() / 2);
    for (auto i = static_cast<long>(std::floor(pos_)); i + 16 < frames;
         i = static_cast<long>(std::floor(pos_))) {
      const double f = (pos_ - static_cast<double>(i)) * 256;
      const int q = std::min(static_cast<int>(f), 255);
      const auto t = static_cast<float>(f - q);
      const float* c0 = &table_[static_cast<std::size_t>(q) * 32];
      const float* c1 = c0 + 32;
      double l = 0, r = 0;
      for (long k = 0; k < 32; ++k) {
        const long j = i - 15 + k;
        if (j < 0) continue;  // the silence the history starts with
        const float c = c0[k] + (c1[k] - c0[k]) * t;
        l += static_cast<double>(in_[static_cast<std::size_t>(2 * j)]) * c;
        r += static_cast<double>(in_[static_cast<std::size_t>(2 * j + 1)]) * c;
      }
      out.push_back(l);
      out.push_back(r);
      pos_ += step;
    }
  }

 private:
  std::span<const float> table_;
  std::vector<float> in_;
  double pos_ = -17;  // read position 15 in a history of 32 silent frames
};

// The resampler's float arithmetic (several partial sums, vector lanes) next
// to the same kernel summed in double, as the receiver feeds it: steady
// conversions and a step that the drift controller moves on every block,
// in receiver-sized blocks and in small odd ones that end anywhere. Frame
// by frame the two agree to float rounding, and the THD+N of 1 kHz and
// 10 kHz tones stays within 0.5 dB of the exact figure.
TEST(ResampleQuality, FloatSumsMatchTheKernelSummedInDouble) {
  const struct {
    const char* what;
    double inRate, outRate;
    double wobblePpm;  // the step moves by up to this much from block to block
    std::size_t block;  // input frames per call
  } cases[] = {
      {"44.1 -> 48 kHz", 44100, 48000, 0, 480},
      {"48 -> 44.1 kHz", 48000, 44100, 0, 480},
      {"+500 ppm", 48024, 48000, 0, 480},
      {"-500 ppm", 47976, 48000, 0, 480},
      {"44.1 -> 48 kHz, odd blocks", 44100, 48000, 0, 37},
      {"drift around +500 ppm", 48024, 48000, 300, 480},
      {"drift around -500 ppm, odd blocks", 47976, 48000, 300, 29},
  };
  for (const auto& c : cases) {
    for (const double f : {1000.0, 10000.0}) {
      const auto in = toneAt(f, c.inRate, static_cast<std::size_t>(c.inRate));
      engine::sincResampler rs(c.inRate > c.outRate ? 0.92 * c.outRate / c.inRate : 0.92);
      Exact exact(rs.table());
      std::vector<float> a;
      a.reserve(in.size() * 2 + 4096);
      std::vector<double> b;
      const double base = c.inRate / c.outRate;
      for (std::size_t i = 0, call = 0; i < in.size(); i += 2 * c.block, ++call) {
        const double step =
            base * (1 + c.wobblePpm * 1e-6 * std::sin(0.7 * static_cast<double>(call)));
        const auto part = std::span(in).subspan(i, std::min(2 * c.block, in.size() - i));
        rs.process(part, step, a);
        exact.process(part, step, b);
      }
      ASSERT_EQ(a.size(), b.size()) << c.what << " " << f << " Hz";
      double worst = 0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
      }
      // 32 products of at most 0.5, each sum rounded to float: a few units
      // in the last place of 0.5 (6e-8 each). A tap or a lane out of place
      // is off by orders of magnitude more.
      EXPECT_LE(worst, 4e-7) << c.what << " " << f << " Hz";
      if (c.wobblePpm != 0) continue;  // a moving step moves the tone
      const std::vector<float> bf(b.begin(), b.end());
      double ours = -300, ref = -300;
      for (int ch = 0; ch < 2; ++ch) {
        ours = std::max(ours, thdn(a, ch, f, c.outRate, 2000));
        ref = std::max(ref, thdn(bf, ch, f, c.outRate, 2000));
      }
      std::printf("THD+N %-15s %6.0f Hz: float sums %7.2f dB, double sums %7.2f dB, max "
                  "difference %.2g\n",
                  c.what, f, ours, ref, worst);
      EXPECT_NEAR(ours, ref, 0.5) << c.what << " " << f << " Hz";
    }
  }
}

}  // namespace
