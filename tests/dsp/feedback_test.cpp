/*
 * Tests FeedbackProcessor, which finds and notches sustained tones. Push feeds audio to the
 * detector. Detect runs one detection step and returns true when the notch list changed. List
 * returns nothing while there are no notches. Process applies the notches only while the processor
 * is on, and Clear removes them. A Feeder builds sums of sines whose phase carries on across
 * calls. The tests trace a timeline of 18 steps to place a notch or deepen it (-12, -15, then -18
 * dB), a limit of 12 notches, and release after 180 quiet steps unless fixed mode is on. A race
 * test checks that the audio thread never allocates.
 */
#include "dsp/feedback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "signals.h"
#include "support/alloc_counter.h"

namespace {

constexpr double kRate = 48000;
// The bin spacing of a 4096-point window at 48 kHz, about 11.72 Hz. Tones at whole multiples of it
// fall on bin centres.
constexpr double kBinHz = kRate / 4096;
constexpr std::size_t kStep = 768;  // 16 ms of audio between detection steps

struct Tone {
  double hz, dbfs;
};

// Feeds a processor's detector with sums of tones, continuous across calls.
struct Feeder {
  dsp::FeedbackProcessor& fb;
  // Counts the frames pushed so far, so each tone's phase carries on across calls.
  std::size_t t = 0;
  void push(const std::vector<Tone>& tones, std::size_t n = kStep) {
    std::vector<float> x(n, 0.0f);
    for (const auto& tone : tones) {
      // Converts dBFS to linear amplitude: -20 dBFS gives 0.1.
      const double a = std::pow(10.0, tone.dbfs / 20);
      for (std::size_t i = 0; i < n; ++i)
        x[i] += static_cast<float>(a * std::sin(2 * std::numbers::pi * tone.hz * static_cast<double>(t + i) / kRate));
    }
    t += n;
    fb.Push(x, x);
  }
  // Pushes one step of audio (or a whole window) and runs one detection step.
  bool step(const std::vector<Tone>& tones, std::size_t n = kStep) {
    push(tones, n);
    return fb.Detect();
  }
};

dsp::FeedbackProcessor& onProcessor(dsp::FeedbackProcessor& fb) {
  fb.SetOn(true);
  return fb;
}

// Returns an empty vector when List has no value.
std::vector<dsp::FeedbackInfo> list(const dsp::FeedbackProcessor& fb) { return fb.List().value_or(std::vector<dsp::FeedbackInfo>{}); }

TEST(Feedback, SteadyTonePlacesThenDeepensToEighteenDB) {
  dsp::FeedbackProcessor fb(kRate);
  Feeder f{onProcessor(fb)};
  const std::vector<Tone> tone = {{1000, -20}};
  // The 4096 frames fill one analysis window before any step is counted. Pushing alone places
  // nothing.
  f.push(tone, 4096);
  EXPECT_FALSE(fb.List().has_value());
  const struct {
    int steps;
    double depth;
  } stages[] = {{18, -12}, {18, -15}, {18, -18}};
  for (const auto& s : stages) {
    for (int k = 1; k < s.steps; ++k) ASSERT_FALSE(f.step(tone)) << k;
    ASSERT_TRUE(f.step(tone));
    const auto notches = list(fb);
    ASSERT_EQ(notches.size(), 1u);
    // The placed frequency lies within one bin of the tone.
    EXPECT_NEAR(notches[0].Freq, 1000, kBinHz);
    EXPECT_EQ(notches[0].Depth, s.depth);
    EXPECT_FALSE(notches[0].Fixed);
  }
  for (int k = 0; k < 40; ++k) EXPECT_FALSE(f.step(tone));
  EXPECT_EQ(list(fb)[0].Depth, -18);
}

TEST(Feedback, NothingIsPlacedOutsideTheRangeOrOnNoiseOrOnHoppingPeaks) {
  const struct {
    const char* name;
    std::vector<std::vector<Tone>> cycle;  // tones of successive steps, repeated
    std::size_t stepFrames = kStep;
  } cases[] = {
      {"60 Hz", {{{60, -20}}}},
      {"9 kHz", {{{9000, -20}}}},
      {"hops of two bins", {{{100 * kBinHz, -20}}, {{102 * kBinHz, -20}}}, 4096},
      {"too quiet", {{{1000, -55}}}},
  };
  for (const auto& c : cases) {
    dsp::FeedbackProcessor fb(kRate);
    Feeder f{onProcessor(fb)};
    f.push(c.cycle[0], 4096);
    for (int k = 0; k < 60; ++k) EXPECT_FALSE(f.step(c.cycle[k % c.cycle.size()], c.stepFrames)) << c.name;
    EXPECT_FALSE(fb.List().has_value()) << c.name;
  }

  dsp::FeedbackProcessor fb(kRate);
  fb.SetOn(true);
  for (int k = 0; k < 60; ++k) {
    // Fresh noise for each step, with seeds 100 + k and six steps' worth of frames.
    const auto noise = dsp::testsig::noise(kStep * 6, 0.5f, 100 + k);
    fb.Push(noise, noise);
    EXPECT_FALSE(fb.Detect());
  }
  EXPECT_FALSE(fb.List().has_value());
}

TEST(Feedback, HopsOfOneBinKeepCounting) {
  dsp::FeedbackProcessor fb(kRate);
  Feeder f{onProcessor(fb)};
  const std::vector<Tone> a = {{100 * kBinHz, -20}}, b = {{101 * kBinHz, -20}};
  f.push(a, 4096);
  // Alternating between neighbouring bins keeps the count going, so the 18th step places a notch.
  for (int k = 1; k < 18; ++k) ASSERT_FALSE(f.step(k % 2 ? b : a, 4096)) << k;
  EXPECT_TRUE(f.step(a, 4096));
}

// Bins a quarter octave apart, placed one after another while the earlier
// ones keep sounding softly (so none of them grows quiet).
const int kBins[] = {30, 36, 43, 51, 61, 73, 87, 104, 124, 148, 177, 211, 252};

// The tones at the bins below `loud` sound at -40 dBFS, except `silent`, which is left out; the
// bin at `loud` sounds at -20 dBFS.
std::vector<Tone> chorus(int loud, int silent = -1) {
  std::vector<Tone> tones;
  for (int i = 0; i < loud; ++i)
    if (i != silent) tones.push_back({kBins[i] * kBinHz, -40});
  tones.push_back({kBins[loud] * kBinHz, -20});
  return tones;
}

// For each n, fills a fresh window, then runs 18 steps; the 18th places the notch for kBins[n].
// All 12 slots are full at the end.
void placeTwelve(Feeder& f) {
  for (int n = 0; n < 12; ++n) {
    f.push(chorus(n), 4096);
    for (int k = 1; k < 18; ++k) ASSERT_FALSE(f.step(chorus(n)));
    ASSERT_TRUE(f.step(chorus(n))) << n;
  }
}

TEST(Feedback, ThirteenthFrequencyTakesTheQuietestLiveNotchButNotAFixedOne) {
  for (const bool fixedMode : {false, true}) {
    dsp::FeedbackProcessor fb(kRate);
    fb.SetMode(fixedMode);
    Feeder f{onProcessor(fb)};
    placeTwelve(f);
    ASSERT_EQ(list(fb).size(), 12u);
    // Slot 5 falls silent while the thirteenth frequency sounds.
    bool changed = false;
    f.push(chorus(12, 5), 4096);
    // Live mode: the thirteenth bin takes the slot whose tone went quiet and keeps that slot's
    // list position. Fixed mode: nothing changes, and every notch reports Fixed.
    for (int k = 0; k < 18; ++k) changed = f.step(chorus(12, 5));
    const auto notches = list(fb);
    ASSERT_EQ(notches.size(), 12u);
    EXPECT_EQ(changed, !fixedMode);
    for (int i = 0; i < 12; ++i) {
      const double want = (!fixedMode && i == 5) ? kBins[12] * kBinHz : kBins[i] * kBinHz;
      EXPECT_NEAR(notches[i].Freq, want, 1e-9) << i;
      EXPECT_EQ(notches[i].Fixed, fixedMode) << i;
    }
  }
}

TEST(Feedback, QuietLiveNotchIsReleasedAfter180StepsFixedOneStays) {
  for (const bool fixedMode : {false, true}) {
    dsp::FeedbackProcessor fb(kRate);
    fb.SetMode(fixedMode);
    Feeder f{onProcessor(fb)};
    const std::vector<Tone> tone = {{1000, -20}}, quiet = {{1000, -80}};
    f.push(tone, 4096);
    for (int k = 0; k < 18; ++k) f.step(tone);
    ASSERT_EQ(list(fb).size(), 1u);
    // At -80 dBFS the tone counts as quiet. The 4096 frames push the loud tone out of the window
    // first.
    f.push(quiet, 4096);  // the window no longer holds the tone
    // Steps 1 to 179 change nothing. Step 180 releases a live notch; a fixed notch stays.
    for (int k = 1; k < 180; ++k) ASSERT_FALSE(f.step(quiet)) << k;
    EXPECT_EQ(f.step(quiet), !fixedMode);
    EXPECT_EQ(fb.List().has_value(), fixedMode);
  }
}

TEST(Feedback, ProcessRunsNotchesOnlyWhenOnAndClearRemovesThem) {
  dsp::FeedbackProcessor fb(kRate);
  Feeder f{onProcessor(fb)};
  const std::vector<Tone> tone = {{1000, -20}};
  f.push(tone, 4096);
  for (int k = 0; k < 18; ++k) f.step(tone);
  const double notchHz = list(fb)[0].Freq;

  // Plays a one-second 0.1-amplitude sine at the notch frequency. Returns the level change in dB
  // over the second half, after the filter has settled, and whether the output is identical to the
  // input.
  auto levelAfterProcess = [&](bool on) {
    fb.SetOn(on);
    std::vector<float> l(48000), r(48000);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * notchHz * static_cast<double>(i) / kRate));
    const std::vector<float> in = l;
    fb.Process(l, r);
    double e = 0, e0 = 0;
    for (std::size_t i = 24000; i < l.size(); ++i) e += double(l[i]) * l[i], e0 += double(in[i]) * in[i];
    return std::pair{10 * std::log10(e / e0), l == in && r == in};
  };
  EXPECT_TRUE(levelAfterProcess(false).second);
  // The single notch placed after 18 steps cuts its own centre frequency by about 12 dB.
  EXPECT_NEAR(levelAfterProcess(true).first, -12, 0.1);

  fb.Clear();
  EXPECT_FALSE(fb.List().has_value());
  EXPECT_NEAR(levelAfterProcess(true).first, 0, 1e-6);
}

TEST(Feedback, NotchesMapToJSON) {
  const nlohmann::ordered_json j = std::vector<dsp::FeedbackInfo>{{1000.5, -15, true}};
  // The keys come out in the order freq, depth, fixed; an integral depth is printed as -15.0.
  EXPECT_EQ(j.dump(), R"([{"freq":1000.5,"depth":-15.0,"fixed":true}])");
}

TEST(Feedback, OffProcessorDetectsNothing) {
  dsp::FeedbackProcessor fb(kRate);
  // SetOn is never called here, so Detect reports nothing and no notch is placed.
  Feeder f{fb};
  const std::vector<Tone> tone = {{1000, -20}};
  f.push(tone, 4096);
  for (int k = 0; k < 40; ++k) EXPECT_FALSE(f.step(tone));
  EXPECT_FALSE(fb.List().has_value());
}

TEST(FeedbackRace, NotchesReachTheRunningAudioThreadWhole) {
  dsp::FeedbackProcessor fb(kRate);
  fb.SetOn(true);
  std::atomic<bool> stop{false};
  // The allocation count starts from zero and must still be zero at the end, so the audio thread's
  // Push and Process must not allocate.
  testsupport::resetAudioAllocs();
  std::thread audio([&] {
    std::vector<float> l(256), r(256);
    base::AudioWork work;
    std::size_t t = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (std::size_t i = 0; i < l.size(); ++i, ++t)
        l[i] = r[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(t) / kRate));
      fb.Push(l, r);  // before the notches, so the tone keeps being found
      fb.Process(l, r);
      // Each output sample must be finite and no more than 0.2, twice the input amplitude.
      for (float v : l) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.2f);
    }
  });
  std::thread page([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      // A second thread reads List at the same time; every depth it sees must lie between -18 and
      // -12 dB.
      if (const auto notches = fb.List())
        for (const auto& n : *notches) {
          EXPECT_LE(n.Depth, -12);
          EXPECT_GE(n.Depth, -18);
        }
      std::this_thread::yield();
    }
  });
  int changes = 0;
  // 400 detection steps about 200 µs apart, clearing every 100 steps; at least one step must
  // report a change.
  for (int k = 0; k < 400; ++k) {
    changes += fb.Detect();
    if (k % 100 == 99) fb.Clear();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  audio.join();
  page.join();
  EXPECT_GT(changes, 0);
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace
