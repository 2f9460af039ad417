// Control threads reconfigure blocks while an audio thread runs them. The
// audio thread checks that every period saw one whole configuration: with
// its state cleared before each period, the response to an impulse must be
// exactly one of the configurations' responses, never a blend.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/rt.h"
#include "dsp/crossover.h"
#include "dsp/delay_line.h"
#include "dsp/eq.h"
#include "dsp/handover.h"
#include "dsp/limiter.h"
#include "dsp/peq.h"
#include "signals.h"

namespace dsp {
namespace {

constexpr std::size_t kPeriod = 128;
constexpr int kPeriods = 3000;

// The writer fills all 32 words with n before each publish. The reader must never see mixed words
// or a count that goes backwards.
TEST(HandoverRace, ReaderSeesWholeSetsInOrder) {
  struct Set {
    std::array<std::uint64_t, 32> words{};
  };
  Handover<Set> h;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t n = 1; n <= 200000; ++n) {
      h.edit().words.fill(n);
      h.publish();
    }
    done = true;
  });
  std::uint64_t last = 0;
  while (true) {
    // done is read before acquire, so once the writer has finished, this acquire sees its last
    // publish and the loop ends on 200000.
    const bool finished = done.load();
    h.acquire();
    const Set& s = h.current();
    for (auto w : s.words) ASSERT_EQ(w, s.words[0]);
    ASSERT_GE(s.words[0], last);
    last = s.words[0];
    if (finished) break;
  }
  writer.join();
  EXPECT_EQ(last, 200000u) << "the newest set arrives";
}

// Two configurations of one block and the means to apply either.
struct RaceCase {
  const char* name;
  // make returns a shared_ptr<void>, so one loop can drive EQ, PEQ, Crossover and Limiter.
  // static_pointer_cast keeps the original typed deleter.
  std::function<std::shared_ptr<void>()> make;
  std::function<void(void*, int which)> configure;  // control thread
  std::function<void(void*)> reset;                 // any thread
  std::function<void(void*, std::span<float>, std::span<float>)> process;
  float amplitude;  // of the probe impulse
};

template <class T>
RaceCase raceCase(const char* name, std::function<std::shared_ptr<T>()> make,
                  std::function<void(T&, int)> conf, float amplitude = 1) {
  return {name, [make] { return std::static_pointer_cast<void>(make()); },
          [conf](void* b, int which) { conf(*static_cast<T*>(b), which); },
          [](void* b) { static_cast<T*>(b)->Reset(); },
          [](void* b, std::span<float> l, std::span<float> r) {
            static_cast<T*>(b)->Process(l, r);
          },
          amplitude};
}

std::vector<RaceCase> raceCases() {
  return {
      raceCase<EQ>("eq", [] { return std::make_shared<EQ>(48000); },
                   [](EQ& eq, int w) { eq.Configure(4, std::vector<double>(31, w ? 6.0 : -6.0)); }),
      raceCase<PEQ>("peq", [] { return std::make_shared<PEQ>(48000); },
                    [](PEQ& p, int w) {
                      // Twenty 800 Hz filters, either low shelves with -3 dB preamp or high
                      // shelves with +2 dB preamp.
                      std::vector<PEQFilter> f(20, {true, w ? "LS" : "HS", 800, 5, 0.7});
                      p.Configure(f, w ? -3 : 2);
                    }),
      raceCase<Crossover>("crossover", [] { return std::make_shared<Crossover>(); },
                          [](Crossover& x, int w) { x.Set(48000, "bp", w ? 200 : 500, 4000, 48); }),
      // Loud enough to limit, so the attack time shows.
      raceCase<Limiter>("limiter", [] { return std::make_shared<Limiter>(48000); },
                        [](Limiter& l, int w) { l.SetTimes(w ? 0.5 : 5, w ? 150 : 50, 48000); },
                        4),
  };
}

std::vector<float> probeResponse(const RaceCase& c, void* b) {
  // Clearing state before each probe makes the response depend only on the configuration in force.
  c.reset(b);
  std::vector<float> l(kPeriod, 0.0f), r(kPeriod, 0.0f);
  l[0] = r[0] = c.amplitude;
  c.process(b, l, r);
  return l;
}

TEST(HandoverRace, BlocksNeverMixTwoConfigurations) {
  for (const auto& c : raceCases()) {
    SCOPED_TRACE(c.name);
    std::array<std::vector<float>, 2> want;
    for (int w : {0, 1}) {
      auto ref = c.make();
      c.configure(ref.get(), w);
      want[w] = probeResponse(c, ref.get());
    }
    // If the two responses were equal, a mixed configuration could not be told apart from a whole
    // one.
    ASSERT_NE(want[0], want[1]);

    auto block = c.make();
    c.configure(block.get(), 0);
    std::atomic<bool> stop{false};
    std::thread control([&] {
      for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        c.configure(block.get(), n % 2);
        // Every seventh change also resets the block from the control thread, so resets race the
        // audio thread as well.
        if (n % 7 == 0) c.reset(block.get());
      }
    });
    std::array<int, 2> seen{};
    std::thread audio([&] {
      base::setThreadRole(base::ThreadRole::Audio);
      base::disableDenormals();
      for (int p = 0; p < kPeriods; ++p) {
        const auto got = probeResponse(c, block.get());
        // 0 or 1 for a whole configuration, -1 for a response that matches neither.
        const int which = got == want[0] ? 0 : got == want[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "period " << p << " saw a torn configuration";
        ++seen[which];
      }
    });
    audio.join();
    // Control stops only after the audio thread has finished all its periods, so every period
    // races reconfiguration.
    stop = true;
    control.join();
    EXPECT_GT(seen[0] + seen[1], 0);
  }
}

TEST(HandoverRace, DelayTargetWhileRunning) {
  DelayLine d(48000);
  std::atomic<bool> stop{false};
  std::thread control([&] {
    for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      // Targets run from 0 to 49 ms at 48 kHz, at most 2352 samples, with resets mixed in.
      d.SetDelayMS(n % 50, 48000);
      if (n % 11 == 0) d.Reset();
    }
  });
  std::vector<float> l(kPeriod), r(kPeriod);
  for (int p = 0; p < kPeriods; ++p) {
    std::fill(l.begin(), l.end(), 0.5f);
    std::fill(r.begin(), r.end(), 0.5f);
    d.Process(l, r);
    // Targets stay within 0..49 ms, wherever the glide or a reset left it.
    ASSERT_LE(d.current(), 49 * 48);
    ASSERT_GE(d.current(), 0);
  }
  stop = true;
  control.join();
}

}  // namespace
}  // namespace dsp
