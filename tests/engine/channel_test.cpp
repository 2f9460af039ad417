/*
 * Tests how the engine's channel list behaves through AddChannel, UpdateChannel and RemoveChannel.
 * It covers identifiers, one ring per assigned bus, network fields carried over from the stored
 * record, solo and mute, and record fields the engine stores without using. Each test builds its
 * own engine with NewEngine(nullptr) and reaches a channel through the engine's channels map.
 * Audio is fed with feedChannel inside an AudioThreadScope, as on the audio thread.
 */
#include "engine/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/strip.h"
#include "support/audio_thread_scope.h"

namespace {

using engine::ChannelConfig;

// Smallest record the tests add: deviceId "none" and every other field at its default.
ChannelConfig silentChannel() {
  ChannelConfig c;
  c.deviceId = "none";
  return c;
}

// Uses map at(), which throws for an unknown id, so this must not be called for a channel that was
// removed.
engine::channel& chan(engine::Engine& e, std::int64_t id) { return *e.channels.at(id); }

// Lists, in ascending order from 0 to kMaxBuses-1, the buses for which the channel currently holds
// a ring, so it can be compared with the assignments.
std::vector<int> ringed(const engine::channel& ch) {
  std::vector<int> out;
  for (int b = 0; b < engine::kMaxBuses; ++b) {
    if (ch.hasRing(b)) out.push_back(b);
  }
  return out;
}

// The record's own id is overwritten by the next counter value, and removing id 2 does not hand it
// out again: the third add gets 3, leaving channels 1 and 3.
TEST(Channel, IdsGrowAndAreNeverReused) {
  auto e = engine::NewEngine(nullptr);
  auto cfg = silentChannel();
  cfg.id = 42;  // ignored
  EXPECT_EQ(*engine::AddChannel(*e, cfg), 1);
  EXPECT_EQ(*engine::AddChannel(*e, cfg), 2);
  engine::RemoveChannel(*e, 2);
  EXPECT_EQ(*engine::AddChannel(*e, cfg), 3);
  EXPECT_EQ(chan(*e, 3).cfg.id, 3);
  EXPECT_EQ(e->channelsSnapshot().size(), 2u);
}

TEST(Channel, UnknownIdsAndTheirTexts) {
  auto e = engine::NewEngine(nullptr);
  auto cfg = silentChannel();
  cfg.id = 7;
  // UpdateChannel on an id that was never added fails, and the error text names that id.
  auto r = engine::UpdateChannel(*e, cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "channel 7 not found");
  // Removing an unknown id is no failure and still republishes the list.
  const auto* before = e->chansAtomic.load();
  engine::RemoveChannel(*e, 99);
  EXPECT_NE(e->chansAtomic.load(), before);
  EXPECT_TRUE(e->channelsSnapshot().empty());
}

TEST(Channel, RingsFollowTheAssignments) {
  auto e = engine::NewEngine(nullptr);
  auto cfg = silentChannel();
  // Only bus 3 gets a ring: the duplicate 3 adds nothing, and 20 and -1 get none, as ringed shows.
  cfg.busAssignments = {3, 3, 20, -1};
  const auto id = *engine::AddChannel(*e, cfg);
  auto& ch = chan(*e, id);
  EXPECT_EQ(ringed(ch), (std::vector<int>{3}));

  // Audio queued in bus 3's ring survives an update that keeps bus 3.
  e->busUp[3] = true;
  {
    testsupport::AudioThreadScope audio;
    // With busUp[3] set, the 1000 floats, which are 500 stereo frames, are queued in bus 3's ring.
    engine::feedChannel(*e, ch, std::vector<float>(2 * 500, 0.1f));
  }
  // Kept to prove that the update reuses the same ring object instead of building a new one.
  auto* ring3 = ch.rings[3].load();
  cfg.id = id;
  cfg.busAssignments = {3, 5};
  cfg.faderEnabled = true;
  cfg.faderDB = -10;
  ASSERT_TRUE(engine::UpdateChannel(*e, cfg));
  EXPECT_EQ(ringed(ch), (std::vector<int>{3, 5}));
  EXPECT_EQ(ch.rings[3].load(), ring3);
  // fill counts frames, so the 500 queued stereo frames are still there after the update.
  EXPECT_EQ(ring3->fill(), 500);
  // A new assignment starts empty and delivers only after its prefill.
  EXPECT_EQ(ch.rings[5].load()->fill(), 0);
  EXPECT_EQ(ch.rings[5].load()->prefill(), 768);

  cfg.busAssignments = {5};
  ASSERT_TRUE(engine::UpdateChannel(*e, cfg));
  // Dropping bus 3 from the assignments removes its ring, while the ring for bus 5 stays.
  EXPECT_EQ(ringed(ch), (std::vector<int>{5}));
}

TEST(Channel, NetworkSourceKeepsResolvedFieldsAndRebuildsRingsOnBufferChange) {
  auto e = engine::NewEngine(nullptr);
  ChannelConfig cfg;
  cfg.netName = "Studio";
  cfg.netAddr = "239.1.2.3";
  cfg.netPort = 5004;
  cfg.netRate = 44100;
  cfg.netChans = 2;
  cfg.netBits = 24;
  cfg.netDirect = true;
  cfg.netBufMs = 100;
  cfg.busAssignments = {0};
  const auto id = *engine::AddChannel(*e, cfg);
  auto& ch = chan(*e, id);
  // 4800 frames equals 100 ms at 48000 frames per second, not at the stream's 44100.
  EXPECT_EQ(ch.rings[0].load()->prefill(), 4800);
  auto* before = ch.rings[0].load();

  // The page's copy names the stream only.
  ChannelConfig page;
  page.id = id;
  page.netName = "Studio";
  page.netBufMs = 100;
  page.busAssignments = {0};
  page.faderDB = -3;
  // UpdateChannel carries address, port, rate, channel count, bit depth and the direct flag over
  // from the stored record, and with netBufMs unchanged the bus 0 ring stays the same object.
  ASSERT_TRUE(engine::UpdateChannel(*e, page));
  EXPECT_EQ(ch.cfg.netAddr, "239.1.2.3");
  EXPECT_EQ(ch.cfg.netPort, 5004);
  EXPECT_EQ(ch.cfg.netRate, 44100);
  EXPECT_EQ(ch.cfg.netChans, 2);
  EXPECT_EQ(ch.cfg.netBits, 24);
  EXPECT_TRUE(ch.cfg.netDirect);
  EXPECT_EQ(ch.rings[0].load(), before);

  // A buffer change restarts the source; with network audio off its start
  // fails, after the whole record was applied.
  page.netBufMs = 250;
  const auto r = engine::UpdateChannel(*e, page);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "netin: Netzwerk-Audio ist ausgeschaltet");
  // The rings were rebuilt with the new buffer before the start failed; 8192 is below 12000, the
  // frame count of 250 ms at 48000 frames per second.
  EXPECT_EQ(ch.rings[0].load()->prefill(), 8192);
}

// While any channel is soloed every channel that is not soloed is muted, and a channel's own mute
// flag holds whatever the solo state.
TEST(Channel, SoloMutesTheOthersAndMuteStays) {
  auto e = engine::NewEngine(nullptr);
  auto a = silentChannel(), b = silentChannel(), c = silentChannel();
  a.solo = true;
  c.mute = true;
  const auto ia = *engine::AddChannel(*e, a);
  const auto ib = *engine::AddChannel(*e, b);
  const auto ic = *engine::AddChannel(*e, c);
  // Reads the effective muted flags, not the records' mute fields.
  auto muted = [&] {
    return std::vector<bool>{chan(*e, ia).muted.load(), chan(*e, ib).muted.load(),
                             chan(*e, ic).muted.load()};
  };
  EXPECT_EQ(muted(), (std::vector<bool>{false, true, true}));
  a.id = ia;
  a.solo = false;
  ASSERT_TRUE(engine::UpdateChannel(*e, a));
  EXPECT_EQ(muted(), (std::vector<bool>{false, false, true}));
  // A soloed channel that is muted stays muted.
  c.id = ic;
  c.solo = true;
  ASSERT_TRUE(engine::UpdateChannel(*e, c));
  EXPECT_EQ(muted(), (std::vector<bool>{true, true, true}));
  // Removing the soloed channel lifts the solo.
  engine::RemoveChannel(*e, ic);
  EXPECT_FALSE(chan(*e, ia).muted.load());
  EXPECT_FALSE(chan(*e, ib).muted.load());
}

// A channel muted by another's solo stays muted through updates of its own
// record: its strip must never see it unmuted, not even for a moment.
TEST(Channel, RaceSoloMuteHoldsThroughUpdates) {
  auto e = engine::NewEngine(nullptr);
  auto soloist = silentChannel();
  soloist.solo = true;
  (void)engine::AddChannel(*e, soloist);
  auto other = silentChannel();
  other.id = *engine::AddChannel(*e, other);
  auto& ch = chan(*e, other.id);
  std::atomic<bool> stop{false}, leaked{false};
  // Stands in for the strip: it spins on muted and records any moment it reads false.
  std::thread strip([&] {
    while (!stop) {
      if (!ch.muted.load()) leaked = true;
    }
  });
  // Each update changes only the fader. If an update cleared muted before working it out again,
  // the spinning thread could catch the gap. The loop stops early once a leak has been seen.
  for (int k = 0; k < 20000 && !leaked; ++k) {
    other.faderDB = -(k % 10);
    ASSERT_TRUE(engine::UpdateChannel(*e, other));
  }
  stop = true;
  strip.join();
  EXPECT_FALSE(leaked.load());
}

TEST(Channel, RecordFieldsItDoesNotUseAreKept) {
  auto e = engine::NewEngine(nullptr);
  auto cfg = silentChannel();
  cfg.name = "Vox";
  cfg.deviceName = "Mic";
  cfg.talkback = true;
  cfg.meterLufs = true;
  cfg.sckAppName = "player";
  const auto id = *engine::AddChannel(*e, cfg);
  cfg.id = id;
  // name, deviceName, talkback, meterLufs and sckAppName come back unchanged; cfg.id was set first
  // because the stored record holds the assigned id.
  EXPECT_EQ(chan(*e, id).cfg, cfg);
}

}  // namespace
