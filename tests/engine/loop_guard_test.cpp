/*
 * Tests the engine's loop guard, which marks each channel that records the output of a bus it is
 * assigned to. The fixture gives a context a fake server with fixed sinks and sources, builds an
 * engine on it and refreshes the device snapshot before any bus or channel exists. Helpers then
 * set buses, add a channel and read its loopMask, where bit i stands for bus i. Table-driven cases
 * call SetUp again so each starts from a fresh server and engine, and a last test checks vbBase's
 * name folding.
 */
#include "engine/loop_guard.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/levels.h"

namespace {

using engine::BusConfig;
using engine::ChannelConfig;
using engine::DeviceType;
using pulse::DeviceRecord;

// Tests name devices by this id, so matches by id and by description can be told apart.
std::string hex(const std::string& name) { return pulse::DeviceID::fromName(name).hex(); }

// A sink; `through` lists the masters it is a remap of.
DeviceRecord sink(const std::string& name, const std::string& desc, bool def = false,
                  std::vector<std::string> masters = {}) {
  DeviceRecord r{pulse::DeviceID::fromName(name), desc, def, {{pulse::Format::F32, 2, 48000, 0}}};
  // through always starts with the sink itself, so clearing it (as the undescribed cases do)
  // removes everything the server says about where sound goes.
  r.through = {name};
  for (auto& m : masters) r.through.push_back(m);
  return r;
}
DeviceRecord source(const std::string& name, const std::string& desc, bool def = false,
                    const std::string& records = "") {
  DeviceRecord r{pulse::DeviceID::fromName(name), desc, def, {{pulse::Format::F32, 2, 48000, 0}}};
  // records names the sink this source is the monitor of; lincableout records lincable, which is
  // how the monitor-relation case reaches bit 1 (mask 2).
  r.records = records;
  return r;
}

// A server whose devices the test sets; enumeration may fail.
struct Devices : pulse::Enumerator {
  std::vector<DeviceRecord> sinks, sources;
  bool fail = false;
  base::Result<std::vector<DeviceRecord>> devices(DeviceType t) override {
    // Lets a test make a refresh fail, to check that the last known devices are kept.
    if (fail) return base::Error{"Connection terminated"};
    return t == DeviceType::Capture ? sources : sinks;
  }
  base::Result<DeviceRecord> deviceInfo(DeviceType, const pulse::DeviceID&) override {
    // Every single-device lookup fails, yet the unlisted "gone" case still expects bit 0, from ids
    // alone.
    return base::Error{"No such entity"};
  }
};

struct LoopGuard : ::testing::Test {
  base::FakeClock clock;
  // Non-owning: the Devices object is moved into the Context, and this pointer stays valid only
  // while ctx lives.
  Devices* dev = nullptr;
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
  void SetUp() override {
    auto d = std::make_unique<Devices>();
    dev = d.get();
    dev->sinks = {sink("speakers", "Speakers", true), sink("phones", "Headphones"),
                  sink("cable", "CABLE Input (VB-Audio Virtual Cable)"),
                  sink("lincable", "CABLE Input"), sink("eq", "Equalised Speakers", false, {"speakers"})};
    dev->sources = {source("mic", "USB Mic", true),
                    source("cableout", "CABLE Output (VB-Audio Virtual Cable)"),
                    source("lincableout", "CABLE Output", false, "lincable"),
                    source("vbmic", "Mic (VB-Audio Point)")};
    ctx = std::make_unique<engine::Context>(std::move(d), clock);
    e = engine::NewEngine(ctx.get());
    // The snapshot must exist before buses and channels are set, since they are judged against it.
    engine::refreshLoopDevices(*e, clock);
  }
  void bus(int index, const std::string& deviceId) {
    BusConfig b;
    b.index = index;
    b.deviceId = deviceId;
    (void)engine::SetBus(*e, b);
  }
  std::int64_t channel(const std::string& deviceId, bool loopback, std::vector<std::int64_t> buses,
                       void (*more)(ChannelConfig&) = nullptr) {
    ChannelConfig c;
    c.deviceId = deviceId;
    c.isLoopback = loopback;
    c.busAssignments = std::move(buses);
    if (more) more(c);
    // Dereferences the result unchecked, so AddChannel is expected to succeed here.
    return *engine::AddChannel(*e, c);
  }
  // Bit i is set when the channel records what bus i sends out, e.g. bus 5 gives 32.
  std::uint32_t mask(std::int64_t id) { return e->channels.at(id)->loopMask.load(); }
};

TEST_F(LoopGuard, MasksFollowWhatEachChannelRecords) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> buses;
    std::string in;
    bool loopback;
    std::vector<std::int64_t> assigned;
    void (*more)(ChannelConfig&);
    std::uint32_t want;
    // With false, each sink's through is cleared, so only ids and names can link devices.
    bool described = true;  // the server tells where sound goes
  } cases[] = {
      {"loopback of the bus's output only", {{0, hex("speakers")}, {1, hex("phones")}}, hex("speakers"), true, {0, 1}, nullptr, 1},
      {"bus on the default output", {{0, ""}}, hex("speakers"), true, {0}, nullptr, 1},
      {"bus without device and an empty slot", {{0, "none"}}, hex("speakers"), true, {0, 3}, nullptr, 0},
      {"vendor cable ends by name", {{2, hex("cable")}}, hex("cableout"), false, {2}, nullptr, 4, false},
      {"microphone into the cable", {{2, hex("cable")}}, hex("mic"), false, {2}, nullptr, 0, false},
      {"a vendor name alone is no cable", {{2, hex("cable")}}, hex("vbmic"), false, {2}, nullptr, 0, false},
      {"loopback by id", {{0, hex("speakers")}, {1, hex("phones")}}, hex("phones"), true, {0, 1}, nullptr, 2, false},
      {"what the server says beats the names", {{2, hex("cable")}}, hex("cableout"), false, {2}, nullptr, 0},
      {"cable ends by the monitor relation", {{1, hex("lincable")}}, hex("lincableout"), false, {1}, nullptr, 2},
      {"cable output into another bus", {{1, hex("phones")}}, hex("lincableout"), false, {1}, nullptr, 0},
      {"loopback of the master of a remap output", {{5, hex("eq")}}, hex("speakers"), true, {5}, nullptr, 32},
      {"loopback of the remap output, bus on its master", {{5, hex("speakers")}}, hex("eq"), true, {5}, nullptr, 0},
      {"default input is the microphone", {{0, hex("speakers")}}, "", false, {0}, nullptr, 0},
      {"network channel", {{0, hex("speakers")}}, hex("speakers"), true, {0}, [](ChannelConfig& c) { c.netName = "studio"; }, 0},
      {"capture of every other program", {{0, hex("speakers")}}, hex("speakers"), true, {0}, [](ChannelConfig& c) { c.sckPid = -1; }, 0},
      {"assignments outside 0..15", {{0, hex("speakers")}}, hex("speakers"), true, {16, -1}, nullptr, 0},
      {"device the lists do not know, by id", {{0, hex("gone")}}, hex("gone"), true, {0}, nullptr, 1},
  };
  for (const auto& c : cases) {
    // Replacing ctx and e frees the previous case's engine and server, so no bus or channel
    // carries over.
    SetUp();
    if (!c.described) {
      for (auto& s : dev->sinks) s.through.clear();
      // A refresh is needed for the cleared descriptions to reach the snapshot; the cable then
      // matches by name (want 4), while with descriptions the same setup gives 0.
      engine::refreshLoopDevices(*e, clock);
    }
    for (const auto& [i, id] : c.buses) bus(i, id);
    const auto id = channel(c.in, c.loopback, c.assigned, c.more);
    EXPECT_EQ(mask(id), c.want) << c.what;
    // With one channel, busLoop, the union of all masks, equals that channel's mask.
    EXPECT_EQ(e->busLoop.load(), c.want) << c.what;
    const auto loops = engine::Loops(*e);
    // Loops lists only channels whose mask is non-zero.
    if (c.want == 0) {
      EXPECT_TRUE(loops.channels.empty()) << c.what;
    } else {
      EXPECT_EQ(loops.channels.size(), 1u) << c.what;
    }
  }
}

// A channel on the empty device id records the default input, which may be
// an output's monitor (`pactl set-default-source speakers.monitor`), or with
// the loopback flag the default output's monitor.
TEST_F(LoopGuard, ADefaultInputCountsAsWhatItRecords) {
  const auto monitorIsDefault = [](Devices& d) {
    d.sources[0].isDefault = false;
    // The microphone stops being the default source and the speakers' monitor takes its place.
    d.sinks[0].monitorIsDefault = true;  // speakers
  };
  const auto headphonesAreDefault = [](Devices& d) {
    d.sinks[0].isDefault = false;
    d.sinks[1].isDefault = true;
  };
  struct Case {
    const char* what;
    void (*server)(Devices&);
    std::pair<int, std::string> bus;
    bool loopback;
    std::uint32_t want;
    bool described = true;
  } cases[] = {
      {"default source is the bus's monitor", monitorIsDefault, {0, hex("speakers")}, false, 1},
      {"default source is the default output's monitor", monitorIsDefault, {0, ""}, false, 1},
      {"default source is the monitor of a remap output's master", monitorIsDefault, {5, hex("eq")}, false, 32},
      {"default source is another output's monitor", monitorIsDefault, {1, hex("phones")}, false, 0},
      {"default source is the bus's monitor, by id alone", monitorIsDefault, {0, hex("speakers")}, false, 1, false},
      {"default loopback, bus on the default output", nullptr, {0, ""}, true, 1},
      {"default loopback, bus on the same output by id", nullptr, {0, hex("speakers")}, true, 1},
      {"default loopback follows the default output", headphonesAreDefault, {1, hex("phones")}, true, 2},
      {"default loopback, bus on another output", headphonesAreDefault, {0, hex("speakers")}, true, 0},
      {"default loopback, by id alone", nullptr, {0, ""}, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.server) c.server(*dev);
    if (!c.described) {
      for (auto& s : dev->sinks) s.through.clear();
    }
    // Runs after the server edits and before any bus exists, so masks are computed against the
    // edited snapshot.
    engine::refreshLoopDevices(*e, clock);
    bus(c.bus.first, c.bus.second);
    // The empty id records the default input, or with loopback the default output's monitor.
    const auto id = channel("", c.loopback, {c.bus.first});
    EXPECT_EQ(mask(id), c.want);
    EXPECT_EQ(e->busLoop.load(), c.want);
  }
}

TEST_F(LoopGuard, LoopsListsAscendingBusesAndBusLoopIsTheUnion) {
  bus(3, hex("speakers"));
  bus(0, "");
  bus(1, hex("phones"));
  // Assigned buses 3, 1 and 0, but bus 1 plays on phones, so its mask is 0b1001 and Loops lists
  // {0, 3} in ascending order.
  const auto a = channel(hex("speakers"), true, {3, 1, 0});
  const auto b = channel(hex("phones"), true, {1});
  // The microphone records no output, so it adds nothing to busLoop, which is 0b1001 | 0b0010 =
  // 0b1011.
  channel(hex("mic"), false, {0, 1, 3});
  const auto loops = engine::Loops(*e);
  ASSERT_EQ(loops.channels.size(), 2u);
  EXPECT_EQ(loops.channels.at(a), (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(loops.channels.at(b), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(loops.busLoop, 0b1011u);
}

TEST_F(LoopGuard, EveryChangeRecomputesAndTheSnapshotFollowsTheServer) {
  bus(0, "");
  const auto id = channel(hex("phones"), true, {0});
  // Bus 0 follows the default output, the speakers, so a loopback of phones does not loop.
  EXPECT_EQ(mask(id), 0u);
  // The default output moves to the headphones: effective at the next refresh.
  dev->sinks[0].isDefault = false;
  dev->sinks[1].isDefault = true;
  engine::refreshLoopDevices(*e, clock);
  // Server changes count only after a refresh followed by updateLoops; changing the record alone
  // leaves the mask as it was.
  engine::updateLoops(*e);
  EXPECT_EQ(mask(id), 1u);
  // A failed enumeration keeps what was known.
  dev->fail = true;
  // The failed enumeration keeps the snapshot in which phones are the default, so bit 0 stays set.
  engine::refreshLoopDevices(*e, clock);
  engine::updateLoops(*e);
  EXPECT_EQ(mask(id), 1u);
  dev->fail = false;
  // Configuration changes take effect at once.
  bus(0, hex("speakers"));
  EXPECT_EQ(mask(id), 0u);
  engine::RemoveBus(*e, 0);
  // Removing the only looping bus leaves the union empty.
  EXPECT_EQ(e->busLoop.load(), 0u);
}

TEST_F(LoopGuard, LaterDefaultWinsAndNoSnapshotChangesNothing) {
  // When several devices are marked default, the one later in the list is taken, here the
  // headphones.
  dev->sinks[1].isDefault = true;  // speakers and headphones both marked
  dev->sources.push_back(source("mic2", "Second Mic", true));
  engine::refreshLoopDevices(*e, clock);
  const auto snap = engine::loopDevices(*e);
  EXPECT_EQ(snap->defOut.name, "Headphones");
  EXPECT_EQ(snap->defIn.name, "Second Mic");
  // The snapshot records the clock time of the refresh that made it.
  EXPECT_EQ(snap->at, clock.now());

  auto bare = engine::NewEngine(nullptr);
  BusConfig b;
  b.deviceId = hex("speakers");
  (void)engine::SetBus(*bare, b);
  ChannelConfig c;
  c.deviceId = hex("speakers");
  c.isLoopback = true;
  c.busAssignments = {0};
  const auto id = *engine::AddChannel(*bare, c);
  // A mask set by hand shows whether the refresh and update below rewrite it.
  bare->channels.at(id)->loopMask.store(4);
  engine::refreshLoopDevices(*bare, clock);  // no device context: no snapshot
  engine::updateLoops(*bare);
  // Without a snapshot, updateLoops leaves existing masks as they are.
  EXPECT_EQ(bare->channels.at(id)->loopMask.load(), 4u);
}

TEST(VbBase, CableNames) {
  const struct {
    const char* name;
    const char* base;
  } cases[] = {
      {"CABLE Output (VB-Audio Virtual Cable)", "cable (vb-audio virtual cable)"},
      {"CABLE Input (VB-Audio Virtual Cable)", "cable (vb-audio virtual cable)"},
      {"  VoiceMeeter   Input  ", "voicemeeter"},
      {"Voicemeeter Out B1", "voicemeeter out b1"},
      {"VB-Audio Outputinputs", "vb-audio s"},
      {"CABLE Output", ""},
      {"Speakers", ""},
      {"", ""},
  };
  // From the table: names are lowercased, runs of spaces are folded and the words "input" and
  // "output" are dropped even inside other words ("Outputinputs" leaves "s"), while "Out" stays. A
  // name that ends up without a vendor mark, like "CABLE Output", gives an empty base.
  for (const auto& c : cases) EXPECT_EQ(engine::vbBase(c.name), c.base) << c.name;
}

}  // namespace
