// The drift controller closing the loop over the real resampler: a sender
// whose clock runs off by a few hundred ppm, a bus consuming at the engine
// rate, 120 s of simulated time.
#include "engine/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

TEST(ResampleDrift, TracksInjectedClockOffsetWithinTenPercentAfter120s) {
  constexpr double kRate = 48000;
  constexpr int kFrames = 48;  // one multicast packet
  for (const double ppm : {500.0, -500.0}) {
    engine::sincResampler rs(0.92);
    engine::driftCtl drift(kRate);
    const double senderRate = kRate * (1 + ppm * 1e-6);  // frames per engine second
    const double interval = kFrames / senderRate;
    const std::vector<float> packet(2 * kFrames, 0.0f);
    std::vector<float> out;
    out.reserve(4 * kFrames);
    double produced = 2400;  // the ring's prefill when the stream starts
    double t = 0;
    while (t < 120.0) {
      out.clear();
      rs.process(packet, 1.0 + drift.corr(), out);
      produced += static_cast<double>(out.size() / 2);
      t += interval;
      drift.observe(produced - t * kRate, interval);
    }
    std::printf("injected %+.0f ppm: correction %+.1f ppm after 120 s\n", ppm, drift.corr() * 1e6);
    EXPECT_NEAR(drift.corr() * 1e6, ppm, 0.1 * std::abs(ppm));
  }
}

}  // namespace
