// The application mix keeps streams on drifting clocks in step: fed on
// simulated clocks ±800 ppm off the mixer's, in the fragment sizes real
// servers use, its rings neither run dry nor grow, and the sum keeps each
// stream's level.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/app_mix.h"

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kPeriod = 480;

struct Feed {
  double ratio;           // the stream's clock against the mixer's
  std::size_t fragment;   // frames the server hands over at once
  double freq;
  double acc = 0;         // frames due, not yet delivered
  std::size_t sent = 0;   // frames delivered so far
  std::vector<float> buf;

  // Everything due by the end of this tick, in whole fragments.
  void deliver(engine::appMix& m, int slot) {
    acc += static_cast<double>(kPeriod) * ratio;
    while (acc >= static_cast<double>(fragment)) {
      buf.resize(2 * fragment);
      for (std::size_t i = 0; i < fragment; ++i) {
        // The tone is at `freq` on the stream's own clock.
        const auto v = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(sent + i) /
                                                          (kRate * ratio)));
        buf[2 * i] = buf[2 * i + 1] = v;
      }
      m.write(slot, buf.data(), static_cast<std::uint32_t>(fragment));
      sent += fragment;
      acc -= static_cast<double>(fragment);
    }
  }
};

double amplitude(const std::vector<float>& left, double freq) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double ph = 2 * std::numbers::pi * freq * static_cast<double>(i) / kRate;
    re += left[i] * std::cos(ph);
    im += left[i] * std::sin(ph);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(left.size());
}

TEST(AppMix, StreamsOnDriftingClocksNeitherRunDryNorGrow) {
  engine::appMix m(kRate, kPeriod);
  // A fast sound card in 10 ms blocks, a slow one in PipeWire's 1024-frame quanta.
  std::vector<Feed> feeds{{1 + 800e-6, 480, 440}, {1 - 800e-6, 1024, 1000}};
  for (int s = 0; s < 2; ++s) m.opened(s);
  std::vector<float> out(2 * kPeriod), last;
  const int ticks = 2 * 60 * kRate / static_cast<int>(kPeriod);  // two minutes
  std::int64_t underAfterStart = -1, maxFill = 0;
  for (int t = 0; t < ticks; ++t) {
    for (int s = 0; s < 2; ++s) feeds[static_cast<std::size_t>(s)].deliver(m, s);
    m.mix(out, static_cast<double>(kPeriod) / kRate);
    if (t == 100) underAfterStart = m.underruns();  // both rings primed by now
    if (t > 100) maxFill = std::max({maxFill, m.fill(0), m.fill(1)});
    // A short window: the controller still hunts around the true ratio, and
    // a slightly detuned tone would blur over a long one.
    if (t >= ticks - 10) {
      for (std::size_t i = 0; i < kPeriod; ++i) last.push_back(out[2 * i]);
    }
  }
  EXPECT_EQ(m.underruns(), underAfterStart);
  EXPECT_EQ(m.drops(), 0);
  // Uncorrected, the fast stream's ring would have grown by 4600 frames.
  EXPECT_LT(maxFill, engine::appMix::kPrefill + 1024 + 2 * static_cast<std::int64_t>(kPeriod));
  EXPECT_NEAR(amplitude(last, 440), 0.25, 0.005);
  EXPECT_NEAR(amplitude(last, 1000), 0.25, 0.005);
}

}  // namespace
