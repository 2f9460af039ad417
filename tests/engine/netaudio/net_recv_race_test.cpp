// Receivers restarted in a loop while packets pour in, the status is polled
// and network audio is switched: the old receive task has ended before a new
// one writes into the channel's rings (run under TSan and ASan in CI).
#include <gtest/gtest.h>

#include "net_rig.h"

namespace {

using namespace std::chrono_literals;

TEST(NetRecvRace, RestartsNeverOverlapTwoProducers) {
  netrig::Rig rig;
  const std::uint16_t port = netpeer::freePort();

  engine::ChannelConfig c;
  c.netAddr = "127.0.0.1";
  c.netPort = port;
  c.netBufMs = 40;
  const auto id = rig.addNet(c);
  c.id = id;
  c.deviceId = "none";
  c.busAssignments = {0};
  netrig::ToneSender tx("127.0.0.1", port, {.frames = 48});
  tx.start();

  std::atomic<bool> done{false};
  std::jthread poller([&] {
    while (!done.load()) {
      (void)engine::NetInputs(*rig.e);
      (void)engine::NetBusy(*rig.e);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 150; ++i) {
    c.netBufMs = 40 + i % 2 * 10;  // a buffer change restarts the source
    ASSERT_TRUE(engine::UpdateChannel(*rig.e, c)) << i;
    if (i % 25 == 24) {
      engine::SetNetEnabled(*rig.e, false);
      engine::SetNetEnabled(*rig.e, true);
    }
    std::this_thread::sleep_for(2ms);
  }
  done.store(true);
  poller.join();
  // The last receiver still plays.
  ASSERT_TRUE(netrig::waitFor(
      [&] {
        const auto st = rig.status(id);
        return st && st->running && st->ok;
      },
      5s));
  tx.stop();
}

}  // namespace
