// Properties every signal block shares: the period length does not change
// the result, and processing never allocates (also right after a new
// configuration has been handed over).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/rt.h"
#include "dsp/crossover.h"
#include "dsp/delay_line.h"
#include "dsp/eq.h"
#include "dsp/limiter.h"
#include "dsp/peq.h"
#include "signals.h"
#include "support/alloc_counter.h"

namespace dsp {
namespace {

using Process = std::function<void(std::span<float>, std::span<float>)>;
using Configure = std::function<void(int step)>;

// A type-erased handle on one signal block. All three functions share the same block object, so a
// configure call changes what later process calls do.
struct Block {
  Process process;
  Configure configure;  // control-side change before period `step`
  // A later piece of a period; empty for blocks without coefficient sets.
  Process rest;
};

// Shared ownership keeps the block alive inside the lambdas after the Block is copied. The
// requires-expression fills rest only for types whose Process accepts a third Piece::Rest
// argument; other blocks leave it empty.
template <class T, class Make, class Conf>
Block block(Make make, Conf conf) {
  std::shared_ptr<T> b = make();
  Block out{[b](std::span<float> l, std::span<float> r) { b->Process(l, r); },
            [b, conf](int step) { conf(*b, step); }, {}};
  if constexpr (requires { b->Process(std::span<float>(), std::span<float>(), Piece::Rest); }) {
    out.rest = [b](std::span<float> l, std::span<float> r) { b->Process(l, r, Piece::Rest); };
  }
  return out;
}

struct Case {
  const char* name;
  std::function<Block()> make;
};

// Each configure function changes a setting with step, so every period below runs after a real
// change. EQ bands switch between +6 and -4 dB, PEQ filters toggle their first field by (i + step)
// % 3, and the band-pass low corner rises by 100 Hz. The delay grows by 3 ms starting at 0, and
// the limiter's first time grows by 1.
const Case kCases[] = {
    {"eq", [] {
       return block<EQ>([] { return std::make_shared<EQ>(48000); },
                        [](EQ& eq, int step) {
                          eq.Configure(4, std::vector<double>(31, step % 2 ? 6.0 : -4.0));
                        });
     }},
    {"peq", [] {
       return block<PEQ>([] { return std::make_shared<PEQ>(48000); },
                         [](PEQ& p, int step) {
                           std::vector<PEQFilter> f;
                           for (int i = 0; i < 20; ++i)
                             f.push_back({(i + step) % 3 != 0, "PK", 50.0 * (i + 1), 4, 2});
                           p.Configure(f, -1);
                         });
     }},
    {"crossover", [] {
       return block<Crossover>([] { return std::make_shared<Crossover>(); },
                               [](Crossover& x, int step) {
                                 x.Set(48000, "bp", 100 + 100 * step, 3000, 48);
                               });
     }},
    {"delay", [] {
       return block<DelayLine>([] { return std::make_shared<DelayLine>(48000); },
                               [](DelayLine& d, int step) { d.SetDelayMS(3 * step, 48000); });
     }},
    {"limiter", [] {
       return block<Limiter>([] { return std::make_shared<Limiter>(48000); },
                             [](Limiter& lim, int step) {
                               lim.SetTimes(0.5 + step, 150, 48000);
                             });
     }},
};

// The same configuration and the same 512 frames are processed once whole and once as four
// 128-frame calls, and the outputs must match exactly. Allocations are counted only inside the
// AudioWork scope, which includes the first period after each new configuration.
TEST(Blocks, PeriodLengthDoesNotMatterAndNothingAllocates) {
  // Both instances run under this same setting, so how very small values are handled cannot make
  // them differ.
  base::disableDenormals();
  for (const auto& c : kCases) {
    Block whole = c.make(), quarters = c.make();
    for (int step = 0; step < 4; ++step) {
      whole.configure(step);
      quarters.configure(step);
      auto l = testsig::noise(512, 1.5f, step), r = testsig::noise(512, 1.5f, step + 50);
      auto ql = l, qr = r;
      testsupport::resetAudioAllocs();
      {
        base::AudioWork audio;
        whole.process(l, r);
        for (std::size_t at = 0; at < 512; at += 128) {
          quarters.process(std::span(ql).subspan(at, 128), std::span(qr).subspan(at, 128));
        }
      }
      EXPECT_EQ(testsupport::audioAllocs(), 0u) << c.name;
      ASSERT_EQ(l, ql) << c.name << " period " << step;
      ASSERT_EQ(r, qr) << c.name << " period " << step;
    }
  }
}

// A period processed in two pieces runs on one set even when a new set (or
// a reset) arrives between the pieces.
TEST(Blocks, OneSetPerPeriodWhenAPeriodIsSplit) {
  base::disableDenormals();
  for (const auto& c : kCases) {
    Block whole = c.make(), split = c.make();
    // A block with no rest function has no split-period handling to test.
    if (!whole.rest) continue;
    whole.configure(0);
    split.configure(0);
    auto l = testsig::noise(512, 1.5f, 7), r = testsig::noise(512, 1.5f, 8);
    auto sl = l, sr = r;
    whole.process(l, r);
    split.process(std::span(sl).first(256), std::span(sr).first(256));
    // The new set arrives between the two pieces, but rest must still finish the period on set 0.
    // The split run therefore has to match the whole run, which never saw set 1.
    split.configure(1);
    split.rest(std::span(sl).subspan(256), std::span(sr).subspan(256));
    EXPECT_EQ(l, sl) << c.name;
    EXPECT_EQ(r, sr) << c.name;
  }
}

}  // namespace
}  // namespace dsp
