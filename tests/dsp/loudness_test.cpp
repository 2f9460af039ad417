#include "dsp/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "dsp/k_weighting.h"
#include "dsp/true_peak.h"
#include "support/alloc_counter.h"

namespace {


// A stereo test signal built segment by segment.
struct Signal {
  double sr;
  std::vector<float> l, r;

  // Sine of `hz` with peak amplitude `dbfs` on both channels for `seconds`.
  Signal& sine(double hz, double dbfs, double seconds) {
    const double a = std::pow(10.0, dbfs / 20.0);
    const auto n = static_cast<std::size_t>(std::llround(seconds * sr));
    const std::size_t start = l.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<float>(a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(start + i) / sr));
      l.push_back(v);
      r.push_back(v);
    }
    return *this;
  }
  // Independent noise per channel, amplitude `dbfs`, slowly swelling. Its
  // spectrum falls towards Nyquist ([1 2 1] kernel), as programme does:
  // there the two meters' interpolators differ by design.
  Signal& noise(double dbfs, double seconds, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    const double a = std::pow(10.0, dbfs / 20.0);
    const auto n = static_cast<std::size_t>(seconds * sr);
    double pl[2] = {0, 0}, pr[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const double env = a * (0.55 + 0.45 * std::sin(2 * std::numbers::pi * 0.3 * static_cast<double>(i) / sr));
      const double xl = u(g), xr = u(g);
      l.push_back(static_cast<float>(env * (xl + 2 * pl[0] + pl[1]) / 2));
      r.push_back(static_cast<float>(env * (xr + 2 * pr[0] + pr[1]) / 2));
      pl[1] = pl[0], pl[0] = xl, pr[1] = pr[0], pr[0] = xr;
    }
    return *this;
  }
};

// Feeds the signal in periods of `period` frames.
void feed(dsp::Loudness& m, const Signal& s, std::size_t period = 512) {
  for (std::size_t i = 0; i < s.l.size(); i += period) {
    const std::size_t n = std::min(period, s.l.size() - i);
    m.Push({s.l.data() + i, n}, {s.r.data() + i, n});
  }
}

struct Ebur {
  ebur128_state* st;
  explicit Ebur(double sr)
      : st(ebur128_init(2, static_cast<unsigned long>(sr),
                        EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {}
  ~Ebur() { ebur128_destroy(&st); }
  void feed(const Signal& s) {
    std::vector<float> inter(s.l.size() * 2);
    for (std::size_t i = 0; i < s.l.size(); ++i) inter[2 * i] = s.l[i], inter[2 * i + 1] = s.r[i];
    ebur128_add_frames_float(st, inter.data(), s.l.size());
  }
  double m() { double v; ebur128_loudness_momentary(st, &v); return v; }
  double s() { double v; ebur128_loudness_shortterm(st, &v); return v; }
  double i() { double v; ebur128_loudness_global(st, &v); return v; }
  double tp() {
    double a, b;
    ebur128_true_peak(st, 0, &a);
    ebur128_true_peak(st, 1, &b);
    return 20 * std::log10(std::max(a, b));
  }
};

TEST(Loudness, FreshAndResetReadingsHaveNoValues) {
  dsp::Loudness m(48000);
  const dsp::LoudnessReading fresh;
  EXPECT_EQ(m.Reading(), fresh);
  EXPECT_EQ(fresh.Momentary, -120);
  EXPECT_EQ(fresh.Range, 0);
  Signal s{48000, {}, {}};
  s.sine(997, -20, 5);
  feed(m, s);
  EXPECT_NE(m.Reading(), fresh);
  m.Reset();
  // The reset takes effect for readers before the audio thread carried it out.
  EXPECT_EQ(m.Reading(), fresh);
  feed(m, Signal{48000, {}, {}}.sine(997, -20, 0.5));
  const auto r = m.Reading();
  EXPECT_NEAR(r.Seconds, 0.5 - 512.0 / 48000, 512.0 / 48000);
  EXPECT_EQ(r.ShortTerm, -120);
}

TEST(Loudness, MomentaryFromTheFourthBlockShortTermAfterThreeSeconds) {
  dsp::Loudness m(48000);
  EXPECT_EQ(m.blockSize(), 4800);
  Signal s{48000, {}, {}};
  s.sine(997, -20, 4);
  auto pushUntil = [&, pos = std::size_t{0}](std::size_t end) mutable {
    m.Push({s.l.data() + pos, end - pos}, {s.r.data() + pos, end - pos});
    pos = end;
  };
  pushUntil(3 * 4800);
  EXPECT_EQ(m.Reading().Momentary, -120);
  pushUntil(4 * 4800);
  const auto r = m.Reading();
  EXPECT_NEAR(r.Momentary, -20, 0.1);  // 997 Hz: +0.69 dB weighting, +3 dB for two channels
  EXPECT_EQ(r.ShortTerm, -120);
  pushUntil(29 * 4800);
  EXPECT_EQ(m.Reading().ShortTerm, -120);
  pushUntil(30 * 4800);
  EXPECT_NEAR(m.Reading().ShortTerm, -20, 0.1);
  EXPECT_EQ(dsp::Loudness(44100).blockSize(), 4410);
}

TEST(Loudness, SilenceStaysWithoutValuesAndBadInputIsIgnored) {
  dsp::Loudness m(48000);
  std::vector<float> loud(512, 0.9f), shortRight(256, 0.9f);
  feed(m, Signal{48000, {}, {}}.sine(1000, -INFINITY, 1));  // digital silence
  m.Push(loud, shortRight);  // right shorter than left: ignored entirely
  m.Push({}, {});
  const auto r = m.Reading();
  EXPECT_EQ(r.Momentary, -120);
  EXPECT_EQ(r.Integrated, -120);
  EXPECT_EQ(r.TruePeak, -120);
  EXPECT_DOUBLE_EQ(r.Seconds, 47616.0 / 48000);  // as of the start of the period that ended the block

  // Non-finite samples must not poison the weighting filters.
  std::vector<float> bad(512, 0.5f);
  bad[7] = NAN;
  bad[9] = INFINITY;
  m.Push(bad, bad);
  feed(m, Signal{48000, {}, {}}.sine(997, -20, 1));
  EXPECT_NEAR(m.Reading().Momentary, -20, 0.1);

  // Absurd magnitudes still give finite readings.
  std::vector<float> huge(48000, 3e38f);
  m.Push(huge, huge);
  const auto h = m.Reading();
  for (double v : {h.Momentary, h.ShortTerm, h.Integrated, h.TruePeak, h.Range}) EXPECT_TRUE(std::isfinite(v));
}

TEST(Loudness, TruePeakFindsPeaksBetweenSamples) {
  // fs/4 shifted by 45 degrees: samples at +-0.7071 of a full-scale sine.
  dsp::Loudness m(48000);
  std::vector<float> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(std::numbers::pi / 2 * static_cast<double>(i) + std::numbers::pi / 4));
  EXPECT_LE(*std::max_element(x.begin(), x.end()), 0.7072f);
  m.Push(x, x);
  EXPECT_NEAR(m.Reading().TruePeak, 0, 0.2);
}

TEST(Loudness, TruePeakPhasesHaveUnityGainAndMirrorEachOther) {
  const dsp::TruePeak tp;
  const auto& h = tp.taps();
  for (int p = 0; p < dsp::TruePeak::kPhases; ++p) {
    double sum = 0;
    for (int k = 0; k < dsp::TruePeak::kTaps; ++k) {
      sum += h[p][k];
      EXPECT_NEAR(h[p][k], h[3 - p][11 - k], 1e-15);
    }
    EXPECT_NEAR(sum, 1, 1e-15);
  }
}

// The vector kernel, its scalar tail and the history carried between calls
// and chunks against the plain polyphase sum, on short signals (each with its
// peak at some phase) and a long one; any split of the input gives the same bits.
TEST(Loudness, TruePeakMatchesThePolyphaseSumInAnyPieces) {
  std::mt19937 g(5);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<std::vector<float>> signals(64, std::vector<float>(37));
  signals.emplace_back(2003);
  for (auto& x : signals)
    for (float& v : x) v = u(g);
  const dsp::TruePeak design;
  std::vector<double> want;
  for (const auto& x : signals) {
    double peak = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
      for (int p = 0; p < dsp::TruePeak::kPhases; ++p) {
        double acc = 0;
        for (std::size_t k = 0; k < dsp::TruePeak::kTaps && k <= i; ++k) acc += design.taps()[p][k] * x[i - k];
        peak = std::max(peak, std::abs(acc));
      }
    want.push_back(peak);
  }
  std::vector<float> first;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{300},
                                  std::size_t{4096}}) {
    std::vector<float> got;
    double worst = 0;
    for (std::size_t s = 0; s < signals.size(); ++s) {
      const auto& x = signals[s];
      dsp::TruePeak tp;
      float peak = 0;
      for (std::size_t i = 0; i < x.size(); i += piece)
        peak = std::max(peak, tp.Run(1, {x.data() + i, std::min(piece, x.size() - i)}));
      got.push_back(peak);
      worst = std::max(worst, std::abs(peak - want[s]) / want[s]);
    }
    EXPECT_LE(worst, 1e-6) << "pieces of " << piece;
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << "pieces of " << piece;
  }
}

// The weighting against the two sections run as textbook direct form I, for
// several rates and period sizes (the state carries across calls).
TEST(Loudness, KWeightingMatchesTwoPlainSections) {
  std::mt19937 g(9);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> l(9600), r(9600);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = u(g), r[i] = 0.1f * u(g);
  for (const double sr : {44100.0, 48000.0, 192000.0}) {
    const dsp::KStage st[2] = {dsp::DesignKShelf(sr), dsp::DesignKHighpass(sr)};
    double want = 0;
    for (const auto* ch : {&l, &r}) {
      double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
      for (const float v : *ch) {
        double x = v;
        for (int s = 0; s < 2; ++s) {
          const double y = st[s].b0 * x + st[s].b1 * x1[s] + st[s].b2 * x2[s] - st[s].a1 * y1[s] - st[s].a2 * y2[s];
          x2[s] = x1[s], x1[s] = x, y2[s] = y1[s], y1[s] = y;
          x = y;
        }
        want += x * x;
      }
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{512}, l.size()}) {
      dsp::KWeighting k(sr);
      double got = 0;
      for (std::size_t i = 0; i < l.size(); i += piece) got += k.SumSquares(l.data() + i, r.data() + i, std::min(piece, l.size() - i));
      EXPECT_NEAR(got, want, 1e-10 * want) << sr << " Hz, pieces of " << piece;
    }
  }
}

TEST(Loudness, ReadingMapsToJSONInFieldOrder) {
  const dsp::LoudnessReading r{-20.5, -21, -22, -1.5, 7, 12.25};
  const nlohmann::ordered_json j = r;
  EXPECT_EQ(j.dump(), R"({"m":-20.5,"s":-21.0,"i":-22.0,"tp":-1.5,"lra":7.0,"sec":12.25})");
  EXPECT_EQ(j.get<dsp::LoudnessReading>(), r);
  EXPECT_EQ(nlohmann::json::parse(R"({"m":-3,"s":null})").get<dsp::LoudnessReading>(),
            (dsp::LoudnessReading{-3, 0, 0, 0, 0, 0}));
}

// EBU Tech 3341 (cases 1-5) and Tech 3342 (cases 1-4), 1 kHz stereo sines.
TEST(Loudness, EbuTestCases) {
  struct Seg {
    double dbfs, seconds;
  };
  const struct Case {
    const char* name;
    std::vector<Seg> segs;
    double m, s, i, lra;  // NAN: not checked
  } cases[] = {
      {"3341 case 1", {{-23, 20}}, -23, -23, -23, NAN},
      {"3341 case 2", {{-33, 20}}, -33, -33, -33, NAN},
      {"3341 case 3", {{-36, 10}, {-23, 60}, {-36, 10}}, NAN, NAN, -23, NAN},
      {"3341 case 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, NAN, NAN, -23, NAN},
      {"3341 case 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, NAN, NAN, -23, NAN},
      {"3342 case 1", {{-20, 20}, {-30, 20}}, NAN, NAN, NAN, 10},
      {"3342 case 2", {{-20, 20}, {-15, 20}}, NAN, NAN, NAN, 5},
      {"3342 case 3", {{-40, 20}, {-20, 20}}, NAN, NAN, NAN, 20},
      {"3342 case 4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, NAN, NAN, NAN, 15},
  };
  for (const auto& c : cases) {
    Signal s{48000, {}, {}};
    for (const auto& seg : c.segs) s.sine(1000, seg.dbfs, seg.seconds);
    dsp::Loudness m(48000);
    feed(m, s);
    const auto r = m.Reading();
    if (!std::isnan(c.m)) {
      EXPECT_NEAR(r.Momentary, c.m, 0.1) << c.name;
    }
    if (!std::isnan(c.s)) {
      EXPECT_NEAR(r.ShortTerm, c.s, 0.1) << c.name;
    }
    if (!std::isnan(c.i)) {
      EXPECT_NEAR(r.Integrated, c.i, 0.1) << c.name;
    }
    if (!std::isnan(c.lra)) {
      EXPECT_NEAR(r.Range, c.lra, 1) << c.name;
    }
  }
}

TEST(Loudness, AgreesWithLibebur128) {
  const struct {
    const char* name;
    double sr;
    Signal sig;
  } cases[] = {
      {"noise 48k", 48000, Signal{48000, {}, {}}.noise(-12, 12, 1)},
      {"noise 44.1k", 44100, Signal{44100, {}, {}}.noise(-30, 9, 2)},
      {"sines", 48000, Signal{48000, {}, {}}.sine(60, -10, 4).sine(5000, -25, 5).sine(12000, -3, 4)},
      {"quiet then loud", 96000, Signal{96000, {}, {}}.noise(-60, 5, 3).sine(440, -6, 5)},
  };
  for (const auto& c : cases) {
    dsp::Loudness m(c.sr);
    feed(m, c.sig, 480);
    Ebur ref(c.sr);
    ref.feed(c.sig);
    const auto r = m.Reading();
    EXPECT_NEAR(r.Momentary, ref.m(), 0.05) << c.name;
    EXPECT_NEAR(r.ShortTerm, ref.s(), 0.05) << c.name;
    EXPECT_NEAR(r.Integrated, ref.i(), 0.05) << c.name;
    EXPECT_NEAR(r.TruePeak, ref.tp(), 0.2) << c.name;
  }
}

TEST(Loudness, PushNeverAllocates) {
  dsp::Loudness m(48000);
  Signal s{48000, {}, {}};
  s.noise(-20, 2, 4);
  testsupport::resetAudioAllocs();
  {
    base::AudioWork work;
    feed(m, s, 4096);
    m.Reset();
    feed(m, s, 333);
  }
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

// Heap in use, in bytes, as the allocator counts it.
std::size_t heapInUse() {
  const struct mallinfo2 i = mallinfo2();
  return i.uordblks + i.hblkhd;
}

TEST(Loudness, LongMeasurementKeepsItsStorageAndStaysRepresentative) {
  // 4 kHz rate: 400-frame blocks, so ten hours of blocks pass quickly. The
  // level steps every 1000 blocks, so values lost or misplaced on the way
  // shift the result. The meter is read every 200 s of audio, as the levels
  // poll reads it, and its storage must not grow with the measured time.
  dsp::Loudness m(4000);
  std::vector<float> x(400 * 2000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>((i < x.size() / 2 ? 0.1 : 0.3) * std::sin(0.3 * static_cast<double>(i)));
  double first = 0;
  std::size_t heapAtFirst = 0;
  for (int k = 0; k < 185; ++k) {  // 370000 blocks: past ten hours
    m.Push(x, x);
    const auto r = m.Reading();
    if (k == 10) first = r.Integrated, heapAtFirst = heapInUse();
  }
  const auto r = m.Reading();
  EXPECT_NE(first, -120);
  EXPECT_NEAR(r.Integrated, first, 0.05);
  EXPECT_NEAR(r.Seconds, 184.0 * 200, 1);
  EXPECT_LE(heapInUse(), heapAtFirst + 4096) << "grew by " << heapInUse() - heapAtFirst << " bytes";
}

TEST(LoudnessRace, ReadersNeverWaitForAndNeverSeeHalfAReset) {
  dsp::Loudness m(48000);
  Signal s{48000, {}, {}};
  s.sine(997, -20, 1);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    base::AudioWork work;
    std::size_t pos = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      m.Push({s.l.data() + pos, 480}, {s.r.data() + pos, 480});
      pos = (pos + 480) % (s.l.size() - 480);
    }
  });
  std::atomic<bool> resetsDone{false};
  std::thread resetter([&] {
    for (int k = 0; k < 40; ++k) {
      m.Reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    resetsDone = true;
  });
  int valued = 0;
  while (!resetsDone.load() || valued == 0) {
    const auto r = m.Reading();
    // A steady -20 LUFS tone: any value is either absent or near -20.
    if (r.Momentary != -120) {
      ++valued;
      EXPECT_NEAR(r.Momentary, -20, 0.2);
    }
    if (r.Integrated != -120) {
      EXPECT_NEAR(r.Integrated, -20, 0.2);
    }
    EXPECT_GE(r.Seconds, 0);
  }
  resetter.join();
  stop = true;
  audio.join();
}

}  // namespace
