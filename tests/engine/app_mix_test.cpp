// The application mix keeps streams on drifting clocks in step: fed on
// simulated clocks off the mixer's, in the fragment sizes real servers use,
// by a server that now and then hands a stream over late and a tick that
// now and then runs late, its rings neither run dry nor grow, its
// correction finds each clock, and the sum keeps each stream's level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/app_mix.h"

namespace {

constexpr int kMixRate = 48000;
constexpr std::size_t kPeriod = 480;

struct Feed {
  double ratio;          // the stream's clock against the mixer's
  std::size_t fragment;  // frames the server hands over at once
  double freq;
  // Every `stallEvery`-th fragment the server holds the stream back for
  // `stallSec`; what fell due meanwhile comes with it.
  int stallEvery = 0;
  double stallSec = 0;
  // Every `lossEvery`-th fragment is lost on the way.
  int lossEvery = 0;

  std::size_t sent = 0;  // frames delivered so far
  int fragments = 0;
  double heldUntil = -1;
  std::vector<float> buf;

  // When the next fragment is handed over (seconds on the mixer's clock).
  double due() const {
    const double ready = static_cast<double>(sent + fragment) / (kMixRate * ratio);
    return std::max(ready, heldUntil);
  }
  // The rate at which frames reach the mix, against the mixer's clock.
  double arriving() const { return ratio * (lossEvery > 0 ? 1 - 1.0 / lossEvery : 1); }
  void deliver(engine::appMix& m, int slot, double now) {
    ++fragments;
    if (stallEvery > 0 && fragments % stallEvery == 0 && heldUntil < now) {
      heldUntil = now + stallSec;
      return;
    }
    buf.resize(2 * fragment);
    for (std::size_t i = 0; i < fragment; ++i) {
      // The tone is at `freq` on the stream's own clock.
      const auto v = static_cast<float>(
          0.25 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(sent + i) / (kMixRate * ratio)));
      buf[2 * i] = buf[2 * i + 1] = v;
    }
    if (lossEvery == 0 || fragments % lossEvery != 0) m.write(slot, buf.data(), static_cast<std::uint32_t>(fragment));
    sent += fragment;
  }
};

double amplitude(const std::vector<float>& left, double freq) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double ph = 2 * std::numbers::pi * freq * static_cast<double>(i) / kMixRate;
    re += left[i] * std::cos(ph);
    im += left[i] * std::sin(ph);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(left.size());
}

TEST(AppMix, StreamsOnDriftingClocksNeitherRunDryNorGrow) {
  struct Case {
    const char* name;
    std::vector<Feed> feeds;
    // Every `lateEvery`-th tick runs `lateSec` late (the next is on time).
    int lateEvery;
    double lateSec;
    // From when nothing may run short: hand-overs later than the margin
    // a ring starts with cost a few underruns while it grows its margin.
    double settledSec;
  };
  const Case cases[] = {
      // A fast sound card in 10 ms blocks, a slow one in PipeWire's 1024-frame quanta.
      {"two clocks", {{1 + 300e-6, 480, 440}, {1 - 300e-6, 1024, 1000}}, 0, 0, 2},
      // The mixer's own clock, served unevenly: a late hand-over now and
      // then, a late tick now and then. Neither may pass for drift.
      {"short delays", {{1, 1024, 440, 37, 0.01}, {1, 480, 1000, 101, 0.015}}, 7, 0.008, 2},
      {"long delays", {{1, 1024, 440, 37, 0.03}, {1, 480, 1000, 23, 0.05}}, 7, 0.008, 30},
      // PipeWire's pulse server hands monitor streams over a few hundred
      // ppm short, in bursts of more: the loss is followed like a drift.
      {"lost quanta", {{1, 1024, 440, 37, 0.01, 600}, {1 + 300e-6, 1024, 1000, 0, 0, 1500}}, 0, 0, 60},

  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<Feed> feeds = tc.feeds;
    engine::appMix m(kMixRate, kPeriod);
    for (std::size_t s = 0; s < feeds.size(); ++s) m.opened(static_cast<int>(s));
    std::vector<float> out(2 * kPeriod), last;
    const int ticks = 10 * 60 * kMixRate / static_cast<int>(kPeriod);  // ten minutes
    const int settled = static_cast<int>(tc.settledSec * kMixRate / kPeriod);
    std::int64_t underAfterStart = -1, maxFill = 0;
    std::vector<double> corrSum(feeds.size());  // over the second half
    for (int t = 0; t < ticks; ++t) {
      double tick = static_cast<double>(t + 1) * kPeriod / kMixRate;
      if (tc.lateEvery > 0 && t % tc.lateEvery == 0) tick += tc.lateSec;
      // Everything the server hands over before the tick runs.
      for (bool any = true; any;) {
        any = false;
        for (std::size_t s = 0; s < feeds.size(); ++s) {
          if (feeds[s].due() <= tick) {
            feeds[s].deliver(m, static_cast<int>(s), feeds[s].due());
            any = true;
          }
        }
      }
      m.mix(out);
      if (t == settled) underAfterStart = m.underruns();
      if (t >= ticks / 2) {
        for (std::size_t s = 0; s < feeds.size(); ++s) corrSum[s] += m.correction(static_cast<int>(s));
      }
      if (t > settled) {
        for (std::size_t s = 0; s < feeds.size(); ++s) maxFill = std::max(maxFill, m.fill(static_cast<int>(s)));
      }
      // A short window: the controller still hunts around the true ratio, and
      // a slightly detuned tone would blur over a long one.
      if (t >= ticks - 10) {
        for (std::size_t i = 0; i < kPeriod; ++i) last.push_back(out[2 * i]);
      }
    }
    EXPECT_EQ(m.underruns(), underAfterStart);
    EXPECT_EQ(m.drops(), 0);
    // Uncorrected, the fast stream's ring would have grown by 8600 frames.
    EXPECT_LT(maxFill, engine::appMix::kMaxLevel + 2048);
    for (std::size_t s = 0; s < feeds.size(); ++s) {
      // Consumed faster (positive) when the stream's clock is fast; the
      // correction hunts a little around the clock's rate while a write
      // and a read slip past each other.
      EXPECT_NEAR(corrSum[s] / (ticks - ticks / 2), feeds[s].arriving() - 1, 30e-6) << "stream " << s;
      // (A lost quantum in the window would take its share of the tone.)
      if (feeds[s].lossEvery == 0) {
        EXPECT_NEAR(amplitude(last, feeds[s].freq), 0.25, 0.005) << "stream " << s;
      }
    }
  }
}

}  // namespace

namespace {

// A stream held back past its ring's margin comes back mid-waveform after
// silence: it fades in, it does not click. (The server's stall is the
// server's; a step ten times the tone's steepest is the mix's.)
TEST(AppMix, AStreamBackFromAStallFadesIn) {
  struct Case {
    const char* name;
    double stallSec;
  };
  const Case cases[] = {
      // Long past the margin: the ring runs dry and primes again.
      {"long stall", 0.2},
      // Just past it: the ring runs short in the middle of a tick.
      {"short stall", 0.075},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Feed f{1, 480, 440, 300, tc.stallSec};
    engine::appMix m(kMixRate, kPeriod);
    m.opened(0);
    std::vector<float> out(2 * kPeriod);
    float prev = 0, steepest = 0;
    for (int t = 0; t < 20 * kMixRate / static_cast<int>(kPeriod); ++t) {
      const double tick = static_cast<double>(t + 1) * kPeriod / kMixRate;
      while (f.due() <= tick) f.deliver(m, 0, f.due());
      m.mix(out);
      for (std::size_t i = 0; i < kPeriod; ++i) {
        steepest = std::max(steepest, std::fabs(out[2 * i] - prev));
        prev = out[2 * i];
      }
    }
    EXPECT_GT(m.underruns(), 0) << "the stall ran the ring short";
    const double toneStep = 0.25 * 2 * std::numbers::pi * 440 / kMixRate;
    EXPECT_LT(steepest, 1.5 * toneStep);
  }
}

}  // namespace

namespace {

// A stream on the mixer's own clock, handed over evenly: from its start the
// follower finds its ring at the level it holds, so it neither bends the
// pitch nor leaves the ring short of its margin while it would pull the
// level up for a minute.
TEST(AppMix, AStreamStartsAtTheLevelItsFollowerHolds) {
  struct Case {
    const char* name;
    std::size_t fragment;
  };
  const Case cases[] = {
      {"fragments of a tick", 480},
      {"PipeWire's quanta", 1024},
      {"short fragments", 128},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Feed f{1, tc.fragment, 440};
    engine::appMix m(kMixRate, kPeriod);
    m.opened(0);
    std::vector<float> out(2 * kPeriod);
    double worstCorr = 0;
    std::int64_t lowest = engine::appMix::kRingFrames;
    for (int t = 0; t < 60 * kMixRate / static_cast<int>(kPeriod); ++t) {
      const double tick = static_cast<double>(t + 1) * kPeriod / kMixRate;
      while (f.due() <= tick) f.deliver(m, 0, f.due());
      m.mix(out);
      worstCorr = std::max(worstCorr, std::fabs(m.correction(0)));
      if (tick > 1) lowest = std::min(lowest, m.fill(0));
    }
    EXPECT_EQ(m.underruns(), 0);
    // A fragment's sawtooth is no drift: at most a tenth of a cent.
    EXPECT_LT(worstCorr, 60e-6);
    // What the ring holds between hand-overs is its margin for a late one.
    EXPECT_GE(lowest, engine::appMix::kPrefill - static_cast<std::int64_t>(tc.fragment)) << "lowest fill";
  }
}

}  // namespace
