/*
 * Tests the JSON mapping of the engine's records (channel, bus, cue, FX slot and device info)
 * through nlohmann's conversions, mostly with ordered_json so that key order can be checked.
 * Writing emits keys in a fixed order, leaves some keys out for a default record and writes
 * non-finite numbers as 0. Reading treats missing, null and unknown keys as defaults, turns any
 * JSON number into an integer field and assigns every field, including ones absent from the input.
 * Wrong kinds and numbers out of range throw json::exception. The send-level clamp and the network
 * identity text are checked as well.
 */
#include "engine/config.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using OJ = nlohmann::ordered_json;

// Collects key names in the order the object holds them; with ordered_json that is insertion
// order, so it shows the order in which to_json wrote them.
std::vector<std::string> keys(const OJ& j) {
  std::vector<std::string> k;
  for (const auto& [key, v] : j.items()) k.push_back(key);
  return k;
}

// Every field is set away from its default, including a 512-character deviceId, so a round trip
// shows any field that is dropped or renamed.
engine::ChannelConfig fullChannel() {
  engine::ChannelConfig c;
  c.id = 7;
  c.name = "Mic";
  c.deviceId = std::string(512, 'a');
  c.deviceName = "USB Mic";
  c.isLoopback = true;
  c.sckPid = -1;
  c.sckAppName = "firefox";
  c.fxChain = {{"/usr/lib/clap/a.clap", "com.a", "A", {{"1", 0.5}}, "AAEC"}};
  c.gainDB = 3.5;
  c.gainEnabled = true;
  c.pan = -0.25;
  c.panEnabled = true;
  c.faderDB = -6;
  c.faderEnabled = true;
  c.eqMode = 3;
  c.eqGains = {1, -2.5, 0};
  c.eqEnabled = true;
  c.mute = true;
  c.solo = true;
  c.busAssignments = {0, 3, 15};
  // Maps a bus index to a send in dB; the JSON form is an object whose keys are the indices as
  // text.
  c.busSends = {{3, -12}, {15, 4}};
  c.talkback = true;
  c.lowCut = true;
  c.lowCutHz = 120;
  c.lowCutSlope = 24;
  c.meterLufs = true;
  c.netName = "Studio";
  c.netAddr = "239.69.1.2";
  c.netPort = 5004;
  c.netRate = 48000;
  c.netChans = 2;
  c.netBits = 24;
  c.netBufMs = 20;
  c.netDirect = true;
  c.inChan = 2;
  c.inMono = true;
  return c;
}

TEST(ChannelConfig, FullRecordKeepsKeyOrderAndRoundTrips) {
  const auto c = fullChannel();
  const OJ j = c;
  EXPECT_EQ(keys(j), (std::vector<std::string>{
                         "id", "name", "deviceId", "deviceName", "isLoopback", "sckPid",
                         "sckAppName", "fxChain", "gainDB", "gainEnabled", "pan", "panEnabled",
                         "faderDB", "faderEnabled", "eqMode", "eqGains", "eqEnabled", "mute",
                         "solo", "busAssignments", "busSends", "talkback", "lowCut", "lowCutHz",
                         "lowCutSlope", "meterLufs", "netName", "netAddr", "netPort", "netRate",
                         "netChans", "netBits", "netBufMs", "netDirect", "inChan", "inMono"}));
  // Sends are written as doubles even when they are whole numbers, so -12 dumps as -12.0.
  EXPECT_EQ(j["busSends"].dump(), R"({"3":-12.0,"15":4.0})");
  EXPECT_EQ(keys(j["fxChain"][0]), (std::vector<std::string>{"path", "id", "name", "params", "state"}));
  // Through text and back, with both JSON kinds.
  EXPECT_EQ(OJ::parse(j.dump()).get<engine::ChannelConfig>(), c);
  // Plain json keeps its keys sorted, so this also shows that reading does not depend on key
  // order.
  EXPECT_EQ(nlohmann::json::parse(j.dump()).get<engine::ChannelConfig>(), c);
}

// Lists exactly the keys written for each default record. For a channel, fxChain, busSends,
// talkback, meterLufs, the net fields, inChan and inMono are left out, and a device's channels key
// is left out while the count is zero.
TEST(Records, EmptyRecordsLeaveOutTheOmittableKeys) {
  const struct {
    const char* what;
    OJ json;
    std::vector<std::string> keys;
  } cases[] = {
      {"channel", OJ(engine::ChannelConfig{}),
       {"id", "name", "deviceId", "deviceName", "isLoopback", "sckPid", "sckAppName", "gainDB",
        "gainEnabled", "pan", "panEnabled", "faderDB", "faderEnabled", "eqMode", "eqGains",
        "eqEnabled", "mute", "solo", "busAssignments", "lowCut", "lowCutHz", "lowCutSlope"}},
      {"bus", OJ(engine::BusConfig{}),
       {"index", "name", "deviceId", "deviceName", "faderDB", "mute", "eqMode", "eqGains",
        "eqEnabled", "delayMS", "limiterOff", "fxPath", "fxId"}},
      {"cue", OJ(engine::CueConfig{}),
       {"deviceId", "deviceName", "faderDB", "mute", "eqMode", "eqGains", "eqEnabled",
        "limiterOff"}},
      {"slot", OJ(engine::FXSlot{}), {"path", "id"}},
      {"device", OJ(engine::DeviceInfo{}), {"id", "name", "isDefault", "isLoopback"}},
      {"device with channels", OJ(engine::DeviceInfo{"ab", "X", true, false, 8}),
       {"id", "name", "isDefault", "isLoopback", "channels"}},
  };
  // Each case's label is streamed into the failure message, so a mismatch names the record kind.
  for (const auto& c : cases) EXPECT_EQ(keys(c.json), c.keys) << c.what;
}

// Sets every bus field, including 31 EQ gains and two parametric bands, to check the key order and
// a full round trip.
TEST(BusConfig, FullRecordKeepsKeyOrderAndRoundTrips) {
  engine::BusConfig b;
  b.index = 15;
  b.name = "Bus 16";
  b.deviceId = "none";
  b.deviceName = "-";
  b.faderDB = -3;
  b.mute = true;
  b.eqMode = 4;
  b.eqGains = std::vector<double>(31, 1.5);
  b.eqEnabled = true;
  b.peqOn = true;
  b.peq = {{true, "PK", 1000, -3, 1.41}, {false, "HP", 40, 0, 0.7}};
  b.peqPreamp = -2;
  b.delayMS = 12.5;
  b.xoverMode = "bp";
  b.xoverFreq = 80;
  b.xoverFreq2 = 3000;
  b.xoverSlope = 48;
  b.limiterOff = true;
  b.meterLufs = true;
  b.fxPath = "/x.clap";
  b.fxId = "x";
  b.fxParams = {{"gain", 0.25}};
  b.fxChain = {{"/y.clap", "y"}};
  b.netOut = true;
  b.netName = "Out";
  b.netAddr = "239.1.1.1";
  b.netPort = 5004;
  b.netMulticast = true;
  b.webOut = true;
  b.outChan = 4;
  b.outMono = true;
  const OJ j = b;
  EXPECT_EQ(keys(j), (std::vector<std::string>{
                         "index", "name", "deviceId", "deviceName", "faderDB", "mute", "eqMode",
                         "eqGains", "eqEnabled", "peqOn", "peq", "peqPreamp", "delayMS",
                         "xoverMode", "xoverFreq", "xoverFreq2", "xoverSlope", "limiterOff",
                         "meterLufs", "fxPath", "fxId", "fxParams", "fxChain", "netOut", "netName",
                         "netAddr", "netPort", "netMulticast", "webOut", "outChan", "outMono"}));
  EXPECT_EQ(OJ::parse(j.dump()).get<engine::BusConfig>(), b);
}

TEST(Records, MissingNullAndForeignKeysReadAsZero) {
  const auto c = OJ::parse(R"({"id": null, "name": null, "eqGains": null, "busSends": null,
                               "fxChain": null, "gainDB": null, "unknown": [1, 2]})")
                     .get<engine::ChannelConfig>();
  // Null values and an unknown key that holds an array are passed over, which yields a default
  // record.
  EXPECT_EQ(c, engine::ChannelConfig{});
  EXPECT_EQ(OJ::parse("{}").get<engine::BusConfig>(), engine::BusConfig{});
  // A top-level null also reads as a default CueConfig.
  EXPECT_EQ(OJ::parse("null").get<engine::CueConfig>(), engine::CueConfig{});
  // A record read into an already filled one replaces every field.
  auto full = fullChannel();
  // An empty plain json object is enough: every missing key is assigned its default, not skipped.
  nlohmann::json::object().get_to(full);
  EXPECT_EQ(full, engine::ChannelConfig{});
}

TEST(Records, WrongKindsAreErrorsNotCrashes) {
  // Covers a string where a number belongs, an array where an object belongs and the reverse, a
  // non-numeric send, a top-level array, and numbers outside the range of the target integer.
  for (const char* text : {R"({"id": "seven"})", R"({"busSends": [1]})", R"({"busSends": {"1": "x"}})",
                           R"([1, 2])", R"({"eqGains": {"a": 1}})", R"({"fxChain": [3]})",
                           R"({"id": 1e300})", R"({"netPort": 18446744073709551615})",
                           R"({"busAssignments": [1, -1e19]})", R"({"busAssignments": 3})"}) {
    // The input text is streamed into the message so that a failure names it.
    EXPECT_THROW(OJ::parse(text).get<engine::ChannelConfig>(), nlohmann::json::exception) << text;
  }
}

TEST(Records, IntegersFromAnyJsonNumber) {
  const auto c = OJ::parse(R"({"id": 3.9, "netPort": 5004.0, "busAssignments": [1, 2.0, -3],
                               "sckPid": -9223372036854775808})")
                     .get<engine::ChannelConfig>();
  // 3.9 reads as 3 and 5004.0 as 5004; the int64 minimum comes through exactly.
  EXPECT_EQ(c.id, 3);
  EXPECT_EQ(c.netPort, 5004);
  EXPECT_EQ(c.busAssignments, (std::vector<std::int64_t>{1, 2, -3}));
  EXPECT_EQ(c.sckPid, INT64_MIN);
}

// sendDB(3) reads bus 3's send: a missing or null send is 0 dB, -80 is raised to -60 and 12 is
// lowered to 6, and values in between stay as written.
TEST(ChannelConfig, SendLevelRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* json;
    double db;
  } cases[] = {
      {R"({})", 0},
      {R"({"busSends": {"3": 0}})", 0},
      {R"({"busSends": {"3": null}})", 0},
      {R"({"busSends": {"3": -80}})", -60},
      {R"({"busSends": {"3": 12}})", 6},
      {R"({"busSends": {"3": -6.5}})", -6.5},
      {R"({"busSends": {"03x": -6, "4": -6}})", 0},  // keys that are not indices are ignored
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OJ::parse(c.json).get<engine::ChannelConfig>().sendDB(3), c.db) << c.json;
  }
  // Non-finite input, NaN or minus infinity, gives 0 dB rather than the lower bound of the clamp.
  EXPECT_EQ(engine::clampSendDB(nan), 0);
  EXPECT_EQ(engine::clampSendDB(-std::numeric_limits<double>::infinity()), 0);
}

// JSON has no number for infinity or NaN, so to_json writes 0.0 for them in scalar fields, arrays
// and the send map alike.
TEST(Records, NonFiniteValuesAreWrittenAsZero) {
  engine::ChannelConfig c;
  c.faderDB = std::numeric_limits<double>::infinity();
  c.eqGains = {std::numeric_limits<double>::quiet_NaN()};
  c.busSends = {{1, std::numeric_limits<double>::quiet_NaN()}};
  const OJ j = c;
  EXPECT_EQ(j["faderDB"], 0.0);
  EXPECT_EQ(j["eqGains"][0], 0.0);
  EXPECT_EQ(j["busSends"]["1"], 0.0);
}

TEST(ChannelConfig, NetworkIdentity) {
  engine::ChannelConfig c;
  EXPECT_FALSE(c.isNet());
  c.netAddr = "10.0.0.2";
  c.netPort = 5004;
  // isNet turns true once address and port are set.
  EXPECT_TRUE(c.isNet());
  EXPECT_EQ(c.netIdentity(), "a:10.0.0.2:5004");
  c.netName = "Stage";
  // netIdentity prefers the stream name, prefixed "n:", over address and port, prefixed "a:".
  EXPECT_EQ(c.netIdentity(), "n:Stage");
}

}  // namespace
