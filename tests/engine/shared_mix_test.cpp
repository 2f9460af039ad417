// Which device channels a shared device's subscribers hear and play on.
#include <gtest/gtest.h>

#include <vector>

#include "engine/shared_capture.h"
#include "engine/shared_output.h"

namespace {

// Two frames of a 4-channel device: channel c of frame f holds 10·f + c + 1.
const std::vector<float> kFour = {1, 2, 3, 4, 11, 12, 13, 14};

TEST(SharedCapture, ExtractPicksTheSubscribersChannels) {
  const struct {
    const char* what;
    std::uint32_t off;
    bool mono;
    std::uint32_t chans;
    std::vector<float> want;
  } cases[] = {
      {"first pair", 0, false, 4, {1, 2, 11, 12}},
      {"second pair", 2, false, 4, {3, 4, 13, 14}},
      {"last channel alone is mono", 3, false, 4, {4, 4, 14, 14}},
      {"mono pick", 1, true, 4, {2, 2, 12, 12}},
      {"beyond the device is silence", 5, false, 4, {0, 0, 0, 0}},
      {"first channel past the end", 4, true, 4, {0, 0, 0, 0}},
      {"stereo device in mono", 0, true, 2, {1, 1, 3, 3}},
  };
  for (const auto& c : cases) {
    engine::capSub s;
    s.off = c.off;
    s.mono = c.mono;
    // The buffer is prefilled with -9, so any sample that extract leaves unwritten fails the
    // comparison.
    std::vector<float> out(4, -9.0f);
    // For the stereo case, chans 2 reads only kFour's first four values as frames (1, 2) and (3,
    // 4), and mono copies channel 0, giving {1, 1, 3, 3}.
    engine::extract(s, kFour, 2, c.chans, out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

TEST(SharedOutput, MixIntoAddsOnTheBusesChannels) {
  const std::vector<float> stereo = {0.5f, 0.25f, -1.0f, 1.0f};  // two frames L, R
  const struct {
    const char* what;
    std::uint32_t off;
    bool mono;
    std::vector<float> want;  // 4 channels x 2 frames, starting from 1 everywhere
  } cases[] = {
      {"first pair", 0, false, {1.5f, 1.25f, 1, 1, 0, 2, 1, 1}},
      {"second pair", 2, false, {1, 1, 1.5f, 1.25f, 1, 1, 0, 2}},
      {"mono on channel 2", 2, true, {1, 1, 1.375f, 1, 1, 1, 1, 1}},
      {"pair past the end is mono", 3, false, {1, 1, 1, 1.375f, 1, 1, 1, 1}},
      {"beyond the device plays nothing", 4, false, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    engine::outSub s;
    s.off = c.off;
    s.mono = c.mono;
    std::vector<float> out(8, 1.0f);
    // In the mono case, frame 0 adds (0.5 + 0.25) / 2 = 0.375 to channel 2, giving 1.375. Frame 1
    // adds (-1 + 1) / 2 = 0, so every other value stays 1.
    engine::mixInto(s, stereo, 2, 4, out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

}  // namespace
