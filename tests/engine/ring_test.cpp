#include "engine/ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "support/alloc_counter.h"

namespace {

using engine::ringBuffer;

// Frame k of a ramp carries (k + 1, -(k + 1)), so a delivered frame names its
// own absolute position and torn or misplaced frames show.
std::vector<float> ramp(std::int64_t from, std::int64_t frames) {
  std::vector<float> v(static_cast<size_t>(2 * frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<float>(from + i + 1);
    v[2 * i + 1] = -static_cast<float>(from + i + 1);
  }
  return v;
}

// Silence with one sample of 0.002 at absolute frame `spike` (if any).
std::vector<float> quiet(std::int64_t from, std::int64_t frames, std::int64_t spike) {
  std::vector<float> v(static_cast<size_t>(2 * frames), 0.0f);
  if (spike >= from && spike < from + frames) v[2 * (spike - from)] = 0.002f;
  return v;
}

struct RingStep {
  char op;                     // 'w' write, 'r' read, 'p' set reprime, 'c' catch up,
                               // 's' the reader stopped (its last read ages past kReaderGoneNs),
                               // 'l' it reads every 10 ms and is 30 ms late,
                               // 'b' the reader's burst is `frames`
  std::int64_t frames;         // written or asked for
  std::int64_t ret;            // expected return (frames dropped or delivered)
  std::int64_t first = -1;     // expected absolute frame of the first delivered frame
  bool atEnd = false;          // delivered at the end of the block, silence before
};

struct RingCase {
  const char* name;
  bool rampData;          // ramp frames, or silence with an optional spike
  std::int64_t spike;     // absolute frame holding 0.002 (silence only)
  std::vector<RingStep> steps;
  std::int64_t drops, underruns, primes, fill;
};

TEST(Ring, EdgeCases) {
  const std::vector<RingCase> cases = {
      {"waits for the prefill, then starts at the 768th-newest frame",
       true, -1,
       {{'w', 767, 0}, {'r', 512, 0}, {'w', 1, 0}, {'r', 512, 512, 0}},
       0, 0, 1, 256},
      {"unprimed read with 1000 queued jumps to the newest 768",
       true, -1,
       {{'w', 1000, 0}, {'r', 512, 512, 232}},
       0, 0, 1, 256},
      {"period longer than the prefill underruns once at priming",
       true, -1,
       {{'w', 768, 0}, {'r', 1024, 768, 0}, {'w', 2048, 0}, {'r', 1024, 1024, 768}},
       0, 1, 1, 1024},
      // An output in a 1024-frame cycle reads three 480-frame periods at
      // once: the prime keeps 768 + 960 frames, and the burst it starts in
      // leaves the prefill's remainder.
      {"a reader taking periods in bursts primes with the burst's rest besides the prefill",
       true, -1,
       {{'b', 1440, 0}, {'w', 1000, 0}, {'r', 480, 0}, {'w', 1000, 0}, {'r', 480, 480, 272}, {'r', 480, 480, 752},
        {'r', 480, 480, 1232}, {'w', 1024, 0}, {'r', 480, 480, 1712}},
       0, 0, 1, 832},
      {"a burst of one read primes with the prefill alone",
       true, -1,
       {{'b', 480, 0}, {'w', 1000, 0}, {'r', 480, 480, 232}},
       0, 0, 1, 288},
      {"short read delivers what is there, empty read unprimes",
       true, -1,
       {{'w', 768, 0}, {'r', 512, 512, 0}, {'r', 512, 256, 512}, {'r', 512, 0},
        {'w', 700, 0}, {'r', 512, 0}},
       0, 2, 1, 700},
      {"overflow while the reader reads keeps the oldest frames and counts the rest",
       true, -1,
       {{'r', 512, 0}, {'w', 20000, 3616}, {'w', 1, 1}},
       3617, 0, 0, 16384},
      {"a ring no output has read yet fills without counting drops",
       true, -1,
       {{'w', 20000, 3616}, {'w', 1, 1}},
       0, 0, 0, 16384},
      {"a ring whose output stopped fills without counting drops, and counts again once it reads",
       true, -1,
       {{'r', 512, 0}, {'s', 0, 0}, {'w', 20000, 3616}, {'r', 16, 16, 15616}, {'w', 16000, 368}},
       368, 0, 1, 16384},
      {"a reader late by more than twice its interval has stopped: a long backlog overflows uncounted",
       true, -1,
       {{'r', 512, 0}, {'w', 9000, 0}, {'l', 0, 0}, {'w', 9000, 1616}, {'r', 16, 16, 15616}, {'w', 16000, 368}},
       368, 0, 1, 16384},
      {"reprime jumps to the newest prefill again",
       true, -1,
       {{'w', 800, 0}, {'r', 16, 16, 32}, {'w', 2000, 0}, {'p', 0, 0}, {'r', 16, 16, 2032}},
       0, 0, 2, 752},
      {"silent backlog beyond the threshold is dropped",
       false, -1,
       {{'w', 768, 0}, {'r', 512, 512}, {'w', 5000, 0}, {'r', 512, 512}},
       0, 0, 1, 768},
      {"a spike just after the read keeps the backlog",
       false, 1024,
       {{'w', 768, 0}, {'r', 512, 512}, {'w', 5000, 0}, {'r', 512, 512}},
       0, 0, 1, 4744},
      {"a spike at the end of the jump target's window keeps the backlog",
       false, 5768 - 768 + 255,
       {{'w', 768, 0}, {'r', 512, 512}, {'w', 5000, 0}, {'r', 512, 512}},
       0, 0, 1, 4744},
      {"a spike outside both windows does not keep it",
       false, 1024 + 256,
       {{'w', 768, 0}, {'r', 512, 512}, {'w', 5000, 0}, {'r', 512, 512}},
       0, 0, 1, 768},
      {"a backlog at the threshold is kept",
       false, -1,
       {{'w', 768, 0}, {'r', 512, 512}, {'w', 4096 - 256 + 512, 0}, {'r', 512, 512}},
       0, 0, 1, 4096},
      {"catch-up drops a backlog under sound down to the prefill",
       true, -1,
       {{'w', 768, 0}, {'r', 512, 512, 0}, {'w', 3000, 0}, {'c', 0, 0}, {'r', 512, 512, 2488}, {'w', 16, 0},
        {'r', 16, 16, 3000}},
       0, 0, 1, 768},
      {"catch-up with no more than the prefill queued plays silence and keeps every frame",
       true, -1,
       {{'w', 768, 0}, {'r', 512, 512, 0}, {'w', 500, 0}, {'c', 0, 0}, {'r', 16, 0}, {'w', 16, 0}, {'r', 16, 16, 512}},
       0, 0, 1, 756},
      {"catch-up is spent by the next read",
       true, -1,
       {{'w', 768, 0}, {'r', 512, 512, 0}, {'c', 0, 0}, {'r', 16, 0}, {'w', 3000, 0}, {'r', 16, 16, 512}},
       0, 0, 1, 3240},
      // The refill after a gap asks for the whole device queue, more than
      // the prefill, in one read or several back to back: read as it
      // stands, it would empty the ring and every read after would run
      // short.
      {"a refill after a gap larger than the ring's surplus ends the block and keeps the prefill",
       true, -1,
       {{'w', 1000, 0}, {'r', 256, 256, 232}, {'w', 900, 0}, {'c', 0, 0}, {'r', 1440, 644, 488, true},
        {'r', 384, 0}, {'w', 16, 0}, {'r', 16, 16, 1132}},
       0, 0, 1, 768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ringBuffer ring(16384, 768);
    std::int64_t written = 0;
    for (const auto& s : c.steps) {
      if (s.op == 'w') {
        auto data = c.rampData ? ramp(written, s.frames) : quiet(written, s.frames, c.spike);
        EXPECT_EQ(ring.Write(data), s.ret);
        written += s.frames - s.ret;
      } else if (s.op == 'p') {
        ring.reprime = true;
      } else if (s.op == 'c') {
        ring.catchUp();
      } else if (s.op == 's') {
        ring.lastReadNs.store(engine::monoNs() - engine::kReaderGoneNs - 1);
      } else if (s.op == 'b') {
        ring.setBurst(s.frames);
      } else if (s.op == 'l') {
        ring.readGapNs.store(10'000'000);
        ring.lastReadNs.store(engine::monoNs() - 30'000'000);
      } else {
        std::vector<float> dst(static_cast<size_t>(2 * s.frames), 0.0f);
        EXPECT_EQ(ring.ReadAdd(dst, 1.0f, 1.0f), s.ret);
        const std::int64_t at = s.atEnd ? s.frames - s.ret : 0;
        for (std::int64_t i = 0; i < at; ++i) ASSERT_EQ(dst[2 * i], 0.0f) << "frame " << i;
        if (s.first >= 0 && s.ret > 0) {
          for (std::int64_t i = 0; i < s.ret; ++i) {
            ASSERT_EQ(dst[2 * (at + i)], static_cast<float>(s.first + i + 1)) << "frame " << at + i;
            ASSERT_EQ(dst[2 * (at + i) + 1], -static_cast<float>(s.first + i + 1)) << "frame " << at + i;
          }
        }
      }
    }
    EXPECT_EQ(ring.Drops.load(), c.drops);
    EXPECT_EQ(ring.Underruns.load(), c.underruns);
    EXPECT_EQ(ring.primes.load(), c.primes);
    EXPECT_EQ(ring.fill(), c.fill);
  }
}

TEST(Ring, ShortReadFadesOver64FramesAndLeavesTheRestUntouched) {
  ringBuffer ring(16384, 768);
  ring.Write(ramp(0, 768));
  std::vector<float> dst(1024, 0.0f);
  ASSERT_EQ(ring.ReadAdd(dst, 1.0f, 1.0f), 512);
  ring.Write(std::vector<float>(200, 0.5f));  // 100 frames of 0.5
  // 256 ramp frames and 100 of 0.5 are queued; read them all and 156 more.
  std::vector<float> big(2 * 512, 7.0f);  // ReadAdd adds: untouched frames stay 7
  ASSERT_EQ(ring.ReadAdd(big, 2.0f, 0.5f), 356);
  EXPECT_EQ(ring.Underruns.load(), 1);
  EXPECT_FLOAT_EQ(big[2 * 355], 7.0f + 1.0f);   // last delivered 0.5 × 2
  EXPECT_FLOAT_EQ(big[2 * 355 + 1], 7.0f + 0.25f);
  for (int j = 0; j < 64; ++j) {
    const float f = static_cast<float>(64 - j) / 65.0f;
    EXPECT_FLOAT_EQ(big[2 * (356 + j)], 7.0f + 1.0f * f) << j;
    EXPECT_FLOAT_EQ(big[2 * (356 + j) + 1], 7.0f + 0.25f * f) << j;
  }
  for (int i = 356 + 64; i < 512; ++i) {
    EXPECT_EQ(big[2 * i], 7.0f) << i;
    EXPECT_EQ(big[2 * i + 1], 7.0f) << i;
  }
  // The ring stayed primed: new frames flow without collecting a prefill.
  ring.Write(ramp(0, 10));
  std::vector<float> small(20, 0.0f);
  EXPECT_EQ(ring.ReadAdd(small, 1.0f, 1.0f), 10);
  EXPECT_EQ(ring.lastReadN.load(), 10);
  EXPECT_GT(ring.lastReadNs.load(), 0);
}

// A continuous tone while the reader's device now and then loses a period
// (a stall the server does not make up): each lost period leaves the backlog
// longer. It must stay bounded, without overflow, and the read-out sound must
// stay smooth across the trims (no step much larger than the sine's own).
TEST(Ring, BacklogUnderContinuousSoundStaysBoundedAndSmooth) {
  constexpr std::int64_t kPeriod = 480;
  constexpr double kStep = 2 * 3.14159265358979 * 1000 / 48000;  // 1 kHz
  ringBuffer ring(16384, 768);
  std::vector<float> block(2 * kPeriod), out(2 * kPeriod);
  std::int64_t n = 0, maxFill = 0;
  float prev = 0, maxJump = 0;
  for (int cycle = 0; cycle < 2000; ++cycle) {
    for (std::int64_t i = 0; i < kPeriod; ++i, ++n) {
      block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(kStep * static_cast<double>(n)));
    }
    ring.Write(block);
    maxFill = std::max(maxFill, ring.fill());
    if (cycle % 10 == 9) continue;  // the reader's device lost this period
    std::fill(out.begin(), out.end(), 0.0f);
    const auto got = ring.ReadAdd(out, 1.0f, 1.0f);
    for (std::int64_t i = 0; i < got; ++i) {
      if (cycle > 0 || i > 0) maxJump = std::max(maxJump, std::fabs(out[2 * i] - prev));
      prev = out[2 * i];
    }
  }
  EXPECT_EQ(ring.Drops.load(), 0);
  EXPECT_LE(maxFill, 2 * 4096 + 2 * kPeriod);
  // The sine moves at most 0.5 × kStep per frame; a crossfade over 128
  // frames between any two points adds at most 1/129.
  EXPECT_LT(maxJump, 0.5 * kStep + 1.0 / 129 + 1e-3);
}

TEST(Ring, OddSampleCountsUseWholeFrames) {
  ringBuffer ring(16384, 2);
  std::vector<float> three = {1, 2, 3};
  EXPECT_EQ(ring.Write(three), 0);
  EXPECT_EQ(ring.fill(), 1);
  ring.Write(three);
  std::vector<float> dst(5, 0.0f);
  EXPECT_EQ(ring.ReadAdd(dst, 1.0f, 1.0f), 2);
  EXPECT_EQ(dst, (std::vector<float>{1, 2, 1, 2, 0}));
}

TEST(Ring, NetworkPrefillFollowsTheReceiveBuffer) {
  const struct {
    int rate;
    bool net;
    std::int64_t ms, prefill;
  } cases[] = {
      {48000, false, 100, 768},   {48000, true, 0, 8192},  {48000, true, -3, 8192},
      {48000, true, 200, 8192},   {48000, true, 100, 4800}, {44100, true, 0, 8192},
      {48000, true, 10, 768},     {48000, true, 1000, 8192}, {8000, true, 300, 2400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::chanRingPrefill(c.rate, c.net, c.ms), c.prefill)
        << c.rate << " " << c.net << " " << c.ms;
  }
}

// One writer, one reader and a third task that sets reprime and reads the
// fill: every delivered frame is whole (left = -right) and positions only
// move forward; no allocation on either audio side.
TEST(Ring, RaceWriterReaderAndReprime) {
  ringBuffer ring(4096, 768);
  constexpr std::int64_t kTotal = 1'000'000;  // below 2^24: exact in float
  std::atomic<bool> done{false};
  testsupport::resetAudioAllocs();

  std::thread writer([&] {
    std::vector<float> block(2 * 700);
    std::mt19937 rng(1);
    base::AudioWork audio;
    std::int64_t seq = 0;
    while (seq < kTotal) {
      const auto n = static_cast<std::int64_t>(rng() % 700 + 1);
      // Mostly wait for room so most audio crosses; now and then overrun.
      while (rng() % 50 != 0 && ring.fill() + n > ring.capacity()) std::this_thread::yield();
      for (std::int64_t i = 0; i < n; ++i) {
        block[2 * i] = static_cast<float>(seq + i + 1);
        block[2 * i + 1] = -static_cast<float>(seq + i + 1);
      }
      ring.Write(std::span<const float>(block.data(), static_cast<size_t>(2 * n)));
      seq += n;  // dropped frames are skipped by the reader, never reordered
    }
    done = true;
  });
  std::thread other([&] {
    std::mt19937 rng(3);
    while (!done) {
      const auto f = ring.fill();
      ASSERT_GE(f, 0);
      ASSERT_LE(f, ring.capacity());
      if (rng() % 64 == 0) ring.reprime = true;
      std::this_thread::yield();
    }
  });

  std::vector<float> dst(2 * 1024);
  std::mt19937 rng(2);
  float lastSeen = 0.0f;
  std::int64_t delivered = 0;
  {
    base::AudioWork audio;
    while (!done || ring.fill() > 0) {
      const auto want = static_cast<size_t>(rng() % 1024 + 1);
      std::fill(dst.begin(), dst.end(), 0.0f);
      const auto got = ring.ReadAdd(std::span<float>(dst.data(), 2 * want), 1.0f, 1.0f);
      for (std::int64_t i = 0; i < got; ++i) {
        ASSERT_EQ(dst[2 * i], -dst[2 * i + 1]);
        ASSERT_GT(dst[2 * i], lastSeen);
        lastSeen = dst[2 * i];
      }
      delivered += got;
      if (done && ring.fill() < ring.prefill() && got == 0) break;
    }
  }
  writer.join();
  other.join();
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(testsupport::audioAllocs(), 0u);
}

}  // namespace
