// The send task's wake-up: a notify that lands while the task takes the
// previous one must not leave the render unable to wake it again.
#include "engine/netaudio/netaudio_wake.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

bool readable(const engine::netWake& w) {
  pollfd p{w.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(NetWake, NotifyDuringTakeKeepsLaterNotifiesWaking) {
  engine::netWake w;
  w.notify();
  w.notify();
  ASSERT_TRUE(readable(w));
  w.take();
  EXPECT_FALSE(readable(w));

  // A push between the task's two steps: its data is seen by the task's
  // next look at the FIFO, and the push after it must signal again.
  w.notify();
  ASSERT_TRUE(readable(w));
  w.take([&] { w.notify(); });
  w.notify();
  EXPECT_TRUE(readable(w));
}

}  // namespace
