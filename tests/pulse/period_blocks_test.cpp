#include "platform/pulse/period_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/pulse/device.h"
#include "support/audio_thread_scope.h"

namespace {

// What the data callback of each period sees of its transfer.
struct Seen {
  std::vector<std::int64_t> bursts;
};

void record(void* user, float*, const float*, std::uint32_t) {
  static_cast<Seen*>(user)->bursts.push_back(pulse::periodBurstFrames());
}

// A device of 480-frame periods whose callback records into `seen`.
pulse::DeviceConfig device(pulse::DeviceType type, Seen& seen) {
  pulse::DeviceConfig cfg;
  cfg.type = type;
  cfg.periodFrames = 480;
  cfg.dataCallback = &record;
  cfg.user = &seen;
  return cfg;
}

// A playback period is told how much its callback renders back to back: a
// transfer longer than the period comes as whole periods at once (what is
// left of the last one is handed on first); one rendered whole is its own
// burst. Outside a period, and in a capture's, nothing.
TEST(PeriodBlocks, PlaybackPeriodsKnowTheirTransfersBurst) {
  const struct {
    const char* name;
    bool cycle;                       // playCycle(): transfers up to `longest` rendered whole
    std::size_t longest;
    std::vector<std::size_t> transfers;
    std::vector<std::int64_t> bursts;  // one per callback
  } cases[] = {
      {"a 1024-frame cycle in 480-frame periods", false, 0, {1024, 1024}, {1440, 1440, 1440, 1440, 1440}},
      {"a 512-frame cycle", false, 0, {512, 512, 512}, {960, 960, 960, 960}},
      {"a 256-frame cycle", false, 0, {256, 256, 256, 256}, {480, 480, 480}},
      {"transfers rendered whole", true, 4096, {1024, 300}, {1024, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    pulse::PeriodBlocks blocks(device(pulse::DeviceType::Playback, seen), c.longest);
    {
      testsupport::AudioThreadScope audio;
      for (const std::size_t n : c.transfers) {
        std::vector<float> out(2 * n);
        const auto due = [](std::int64_t) { return std::int64_t{0}; };
        if (c.cycle) {
          blocks.playCycle(out.data(), n, true, 0, due);
        } else {
          blocks.play(out.data(), n, true, 0, due);
        }
      }
    }
    EXPECT_EQ(seen.bursts, c.bursts);
  }
  EXPECT_EQ(pulse::periodBurstFrames(), 0);

  Seen seen;
  pulse::PeriodBlocks blocks(device(pulse::DeviceType::Capture, seen));
  std::vector<float> in(2 * 1024);
  {
    testsupport::AudioThreadScope audio;
    blocks.capture(in.data(), 1024, true, [](std::int64_t) { return std::int64_t{0}; });
  }
  EXPECT_EQ(seen.bursts, (std::vector<std::int64_t>{0, 0}));
}

}  // namespace
