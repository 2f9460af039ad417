#include "platform/pulse/cycle_gaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One process callback: where the graph's clock reads (in cycles of 128
// frames at 48 kHz), whether the data loop had stalled before it, and the
// missed frames the callback should be told of.
struct Call {
  std::uint64_t cycle;
  bool loopStalled;
  std::int64_t found;
};

struct Case {
  const char* name;
  std::vector<Call> calls;
  bool loopMissed;  // after the last call
};

TEST(CycleGaps, TellsMissedCyclesFromLateReadsOfTheClock) {
  const std::vector<Case> cases = {
      {"on time", {{0, false, 0}, {1, false, 0}, {2, false, 0}, {3, false, 0}}, false},
      // Woken late: the clock already reads the next cycle, and the callback
      // of that cycle reads the same again.
      {"late once", {{0, false, 0}, {1, false, 0}, {3, false, 0}, {3, false, 0}, {4, false, 0}}, false},
      {"late by two cycles", {{0, false, 0}, {3, false, 0}, {3, false, 0}, {3, false, 0}, {4, false, 0}}, false},
      // A cycle went by without the callback: the gap stays, and is told
      // once, a callback after it opened.
      {"one cycle missed", {{0, false, 0}, {1, false, 0}, {3, false, 0}, {4, false, 128}, {5, false, 0}}, false},
      {"three cycles missed", {{0, false, 0}, {4, false, 0}, {5, false, 384}, {6, false, 0}}, false},
      {"missed, then late", {{0, false, 0}, {2, false, 0}, {4, false, 128}, {4, false, 0}, {5, false, 0}}, false},
      {"the whole loop stalled", {{0, false, 0}, {3, true, 0}, {4, false, 256}, {5, false, 0}}, true},
      {"the loop ran, this stream was not called", {{0, false, 0}, {3, false, 0}, {4, true, 256}}, false},
      // Far beyond any missed cycle: counted afresh from there.
      {"clock jumped", {{0, false, 0}, {1, false, 0}, {1000, false, 0}, {1001, false, 0}, {1002, false, 0}}, false},
  };
  for (const Case& c : cases) {
    pulse::CycleGaps gaps;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const Call& call = c.calls[i];
      EXPECT_EQ(gaps.next(call.cycle * 128, 1, 48000, 48000, 128, call.loopStalled), call.found)
          << c.name << ", call " << i;
    }
    EXPECT_EQ(gaps.loopMissed(), c.loopMissed) << c.name;
  }
}

TEST(CycleGaps, CountsInTheStreamsFramesAndStartsAfreshAfterReset) {
  pulse::CycleGaps gaps;
  // A 44.1 kHz stream in a 48 kHz graph of 1024-frame cycles: 940.8 stream
  // frames a cycle, given as 940 and 941.
  EXPECT_EQ(gaps.next(0, 1, 48000, 44100, 941, false), 0);
  EXPECT_EQ(gaps.next(1024, 1, 48000, 44100, 940, false), 0);
  EXPECT_EQ(gaps.next(2048, 1, 48000, 44100, 941, false), 0);
  EXPECT_EQ(gaps.next(4096, 1, 48000, 44100, 941, false), 0);
  EXPECT_EQ(gaps.next(5120, 1, 48000, 44100, 940, false), 941);
  gaps.reset();
  EXPECT_EQ(gaps.next(90000, 1, 48000, 44100, 941, false), 0);
  EXPECT_EQ(gaps.next(91024, 1, 48000, 44100, 940, false), 0);
}

}  // namespace
