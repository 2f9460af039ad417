// The sample ring between a bus's render thread and its pump.
#include "webstream/ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace {

std::vector<float> counting(std::size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(ListenRing, TakesWholeBlocksInOrderAndSkipsAnOverrun) {
  webstream::ring r(100);  // rounded up to 128
  EXPECT_EQ(r.size(), 128u);
  std::vector<float> out(32);
  EXPECT_EQ(r.take(out), webstream::ring::Take::Short);
  r.push(counting(40, 0));
  ASSERT_EQ(r.take(out), webstream::ring::Take::Ok);
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 31);
  EXPECT_EQ(r.take(out), webstream::ring::Take::Short);  // 8 left: wait, no padding
  EXPECT_EQ(r.avail(), 8u);

  // 300 more: the reader is 308 behind, more than the ring holds. It keeps
  // the newest 128 (samples 212..339) and starts at their first.
  r.push(counting(300, 40));
  ASSERT_EQ(r.take(out), webstream::ring::Take::Ok);
  EXPECT_EQ(out.front(), 212);
  EXPECT_EQ(r.avail(), 96u);
}

TEST(ListenRing, ABlockOverwrittenDuringTheCopyIsTorn) {
  // A writer that keeps overrunning the reader: every block taken is either
  // intact (its samples consecutive) or reported torn, never silently mixed.
  webstream::ring r(2048);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    float n = 0;
    std::vector<float> b(96);
    while (!stop) {
      for (auto& x : b) x = n++;
      r.push(b);
      if (n > 1.5e7f) n = 0;
      std::this_thread::yield();
    }
  });
  std::vector<float> out(960);
  int ok = 0, torn = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; std::chrono::steady_clock::now() < end && (ok < 200 || torn < 1); ++i) {
    const auto t = r.take(out);
    if (t == webstream::ring::Take::Torn) ++torn;
    if (t != webstream::ring::Take::Ok) continue;
    ++ok;
    for (std::size_t k = 1; k < out.size(); ++k) {
      if (out[k] != 0) {
        ASSERT_EQ(out[k], out[k - 1] + 1) << "block " << i << " mixed at " << k;
      }
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(ok, 0);
}

}  // namespace
