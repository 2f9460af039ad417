// The drift controller closing the loop over the real resampler in
// simulated time: a sender whose clock runs off by some ppm, packets that
// arrive with seeded jitter, a bus that reads 512-frame periods on a clock
// of its own, and the fill read the way the receiver reads it (the ring's
// count less what the bus has consumed since its last period began).
#include "engine/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct DriftRun {
  double worstAfter60 = 0;   // largest |correction - truth| from 60 s on, ppm
  double settledAt = -1;     // first time from which it stayed within bounds
  std::int64_t underruns = 0;
  double fillSpread = 0;     // largest fill minus smallest after 30 s, frames
};

struct DriftCase {
  const char* name;
  double senderPpm, busPpm;
  double jitterMs;
  int frames;  // per packet
  double withinPpm;  // from 60 s on
  // A loaded machine: busy spells of 20 s every 40 s in which the receiving
  // task stalls for 10 to 60 ms about once a second, holding back every
  // packet due meanwhile.
  bool busy = false;
};

DriftRun simulate(const DriftCase& k, double seconds) {
  constexpr double kRate = 48000;
  constexpr int kPeriod = 512;
  engine::sincResampler rs(0.92);
  engine::driftCtl drift(kRate);
  const double truth = ((1 + k.senderPpm * 1e-6) / (1 + k.busPpm * 1e-6) - 1) * 1e6;
  const double packetSec = k.frames / (kRate * (1 + k.senderPpm * 1e-6));
  const double periodSec = kPeriod / (kRate * (1 + k.busPpm * 1e-6));
  std::mt19937 rng(static_cast<std::uint32_t>(k.senderPpm * 7 + k.busPpm * 3 + k.jitterMs * 11 + k.frames));
  std::uniform_real_distribution<double> late(0, k.jitterMs * 1e-3);
  std::exponential_distribution<double> stallGap(1.0);
  std::uniform_real_distribution<double> stallLen(0.010, 0.060);
  double stallAt = stallGap(rng), stallEnd = stallAt + stallLen(rng);
  const std::vector<float> packet(2 * static_cast<std::size_t>(k.frames), 0.0f);
  std::vector<float> out;
  out.reserve(4 * static_cast<std::size_t>(k.frames));
  DriftRun r;
  double produced = 8192;  // the ring starts with its prefill in hand
  std::int64_t consumed = 0;
  double lastRead = 0, prevArrival = 0, nextRead = periodSec;
  double lo = 1e18, hi = -1e18;
  double lastCorr = 0;
  for (std::int64_t n = 1;; ++n) {
    double arrival = std::max(prevArrival, static_cast<double>(n) * packetSec + late(rng));
    if (k.busy) {
      for (; stallEnd < arrival; stallEnd = stallAt + stallLen(rng)) stallAt += stallGap(rng);
      const bool spell = std::fmod(stallAt, 40.0) >= 20.0;
      if (spell && arrival >= stallAt) arrival = stallEnd;
    }
    if (arrival > seconds) break;
    // The bus reads every period that fell due before this packet.
    for (; nextRead <= arrival; nextRead += periodSec) {
      if (produced - static_cast<double>(consumed) < kPeriod) ++r.underruns;
      consumed += kPeriod;
      lastRead = nextRead;
    }
    out.clear();
    rs.process(packet, 1.0 + drift.corr(), out);
    produced += static_cast<double>(out.size() / 2);
    const double since = std::clamp((arrival - lastRead) * kRate, 0.0, double{kPeriod});
    const double fill = produced - static_cast<double>(consumed) - since;
    drift.observe(fill, arrival - prevArrival);
    prevArrival = arrival;
    if (arrival >= 30) lo = std::min(lo, fill), hi = std::max(hi, fill);
    if (drift.corr() != lastCorr || n == 1) {
      lastCorr = drift.corr();
      const double err = std::abs(lastCorr * 1e6 - truth);
      if (err > k.withinPpm) r.settledAt = -1;
      else if (r.settledAt < 0) r.settledAt = arrival;
      if (arrival >= 60) r.worstAfter60 = std::max(r.worstAfter60, err);
    }
  }
  r.fillSpread = hi - lo;
  return r;
}

TEST(ResampleDrift, SettlesOnTheTruthWithinAMinute) {
  const std::vector<DriftCase> cases = {
      {"+500 ppm, steady", 500, 0, 0, 48, 2},
      {"-500 ppm, steady", -500, 0, 0, 48, 2},
      {"+500 ppm, 2 ms jitter", 500, 0, 2, 48, 2},
      {"-500 ppm, 2 ms jitter", -500, 0, 2, 48, 2},
      {"+100 ppm, 2 ms jitter", 100, 0, 2, 48, 2},
      {"-100 ppm, 2 ms jitter", -100, 0, 2, 48, 2},
      // Heavy jitter passes into the readings; the correction stays close.
      {"+500 ppm, 5 ms jitter, direct packets", 500, 0, 5, 240, 3},
      {"-500 ppm, 5 ms jitter, direct packets", -500, 0, 5, 240, 3},
      {"-500 ppm, 30 ms jitter", -500, 0, 30, 48, 10},
      {"sender -300 ppm, bus +400 ppm", -300, 400, 1, 48, 2},
      {"+900 ppm", 900, 0, 1, 48, 2},
      {"+500 ppm, busy spells", 500, 0, 0.5, 48, 2, true},
      {"-500 ppm, busy spells", -500, 0, 0.5, 48, 2, true},
      {"+100 ppm, busy spells, direct packets", 100, 0, 0.5, 240, 2, true},
      {"on time", 0, 0, 2, 48, 2},
  };
  for (const auto& k : cases) {
    const DriftRun r = simulate(k, 180);
    std::printf("%-40s settled at %5.1f s, worst after 60 s %.3f ppm, fill spread %.0f frames\n",
                k.name, r.settledAt, r.worstAfter60, r.fillSpread);
    EXPECT_GE(r.settledAt, 0) << k.name;
    EXPECT_LE(r.settledAt, 60) << k.name;
    EXPECT_LE(r.worstAfter60, k.withinPpm) << k.name;
    EXPECT_EQ(r.underruns, 0) << k.name;
    // Held near its level: well within the prefill's room (beside the dips
    // of the stalls themselves).
    EXPECT_LT(r.fillSpread, 1500 + (k.busy ? 0.060 * 48000 : 0)) << k.name;
  }
}

}  // namespace
