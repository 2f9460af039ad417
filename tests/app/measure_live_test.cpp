// Room measurements end to end through the page's dispatch table, on the
// private sound server: automatic equalisation against a simulated room
// (tests/support/sim_room.sh: a bus's speaker heard through a fixed sox
// filter chain by a microphone channel), with and without a calibration
// file and cancelled mid-run; and the alignment of two buses on one sink
// whose monitor is the microphone, one of them delayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <thread>

#include "app/app.h"
#include "app/measure/auto_eq.h"
#include "app/measure/cal_file.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "dsp/rta.h"
#include "engine/engine.h"
#include "engine/measure.h"
#include "engine/snapshots.h"
#include "live_app_fixture.h"
#include "support/pulse_env.h"
#include "support/paths.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kFirst = 7, kLast = 26;  // 100 Hz .. 8 kHz
const std::string kRoomScript = testsupport::sourceDir() + "/tests/support/sim_room.sh";

// The room's response in each analyser band as the measurement sees it: the
// filter's power gain over the band's bins, weighted like pink noise (1/f).
std::array<double, app::kEQBands> roomBands() {
  bool ok = false;
  const std::string raw = testsupport::sh(kRoomScript + " impulse", &ok);
  std::vector<float> h(raw.size() / 4);
  std::memcpy(h.data(), raw.data(), h.size() * 4);
  EXPECT_TRUE(ok && h.size() == 16384);
  const dsp::RTA rta(48000);
  std::array<double, app::kEQBands> out{};
  for (int b = 0; b < app::kEQBands; ++b) {
    double p = 0, w = 0;
    for (int k = rta.binLo(b); k <= rta.binHi(b); ++k) {
      std::complex<double> H = 0;
      const double f = 48000.0 * k / 4096;
      for (std::size_t n = 0; n < h.size(); ++n) H += double(h[n]) * std::polar(1.0, -2 * std::numbers::pi * f * n / 48000);
      p += std::norm(H) / k;
      w += 1.0 / k;
    }
    out[b] = 10 * std::log10(p / w);
  }
  return out;
}

// `curve` minus its mean over 100 Hz .. 8 kHz.
std::array<double, app::kEQBands> aroundMean(std::array<double, app::kEQBands> curve) {
  double mean = 0;
  for (int b = kFirst; b <= kLast; ++b) mean += curve[b] / (kLast - kFirst + 1);
  for (double& v : curve) v -= mean;
  return curve;
}

class MeasureLive : public apptest::LiveAppFixture {
 protected:
  MeasureLive() : LiveAppFixture("measure") {}
  void TearDown() override {
    if (room_) testsupport::sh(kRoomScript + " stop " + dir_.string());
    LiveAppFixture::TearDown();
  }

  std::string deviceId(const char* list, const std::string& description) {
    auto id = apptest::deviceIdOf(d_, list, description);
    EXPECT_FALSE(id.empty()) << "no device " << description;
    return id;
  }

  // The room: bus 0 plays into its speaker, channel `mic_` hears its microphone.
  void startRoom() {
    bool ok = false;
    testsupport::sh(kRoomScript + " start " + dir_.string() + " " + std::to_string(::getpid()), &ok);
    ASSERT_TRUE(ok);
    room_ = true;
    const std::string tag = std::to_string(::getpid());
    bus_ = {{"index", 0}, {"name", "Bus 1"}, {"deviceId", deviceId("ListOutputDevices", "Room Speaker " + tag)}};
    ASSERT_TRUE(d_.Invoke("SetBus", json::array({bus_})).ok());
    mic_ = addChannel({{"name", "Mic"}, {"deviceId", deviceId("ListInputDevices", "Room Mic " + tag)}});
    waitHeard(0, mic_);
  }

  std::int64_t addChannel(json cfg) {
    const auto id = d_.Invoke("AddChannel", json::array({cfg}));
    EXPECT_TRUE(id.ok()) << id.error().text;
    return id.ok() ? id->get<std::int64_t>() : -1;
  }

  // Quiet test noise on `bus` until channel `mic` hears it (a new sink may
  // sleep up to 2 s before it serves a new stream).
  void waitHeard(std::int64_t bus, std::int64_t mic) {
    auto& e = *a_.audioEngine();
    ASSERT_TRUE(engine::SetBusNoise(e, bus, true, -40));
    const std::string key = std::to_string(mic);
    for (int i = 0; i < 100; ++i) {
      auto lv = d_.Invoke("Levels", json::array());
      if (lv.ok() && (*lv)["channels"][key].get<double>() > -80) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(engine::SetBusNoise(e, bus, false, -40));
    std::this_thread::sleep_for(300ms);
  }

  // The microphone's averaged raw analyser while bus 0 plays the test noise.
  std::array<double, app::kEQBands> heard() {
    auto& e = *a_.audioEngine();
    EXPECT_TRUE(engine::SetChannelRTA(e, mic_, true));
    EXPECT_TRUE(engine::SetBusNoise(e, 0, true, kNoiseDB));
    std::this_thread::sleep_for(1s);
    app::BandAverage avg;
    // 8 s: the 100 Hz band spans two transform bins, and its average over
    // fewer readings scatters by more than the 1 dB asked of it.
    for (int i = 0; i < 80; ++i) {
      avg.add(engine::RTALevels(e, "ch", mic_, true));
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(engine::SetBusNoise(e, 0, false, kNoiseDB));
    EXPECT_GE(avg.counted(), 72);  // a dropout in the room pipe now and then
    return avg.levels();
  }

  engine::BusConfig busNow() { return *engine::BusConfigSnapshot(*a_.audioEngine(), 0); }

  std::vector<int> progress(const std::string& name) {
    std::vector<int> out;
    for (const auto& [n, payload] : shell_.events())
      if (n == name) out.push_back(payload.get<int>());
    return out;
  }

  static constexpr double kNoiseDB = -12;
  bool room_ = false;
  json bus_;
  std::int64_t mic_ = -1;
};

void expectWithin1dB(const std::vector<double>& gains, const std::array<double, app::kEQBands>& want) {
  ASSERT_EQ(gains.size(), 31u);
  double worst = 0;
  int at = kFirst;
  for (int b = kFirst; b <= kLast; ++b) {
    EXPECT_NEAR(gains[b], want[b], 1.0) << "band " << b;
    if (std::abs(gains[b] - want[b]) > std::abs(worst)) {
      worst = gains[b] - want[b];
      at = b;
    }
  }
  std::printf("auto-EQ: largest band error %+.2f dB in band %d (100 Hz .. 8 kHz)\n", worst, at);
}

TEST_F(MeasureLive, AutoEQFlattensTheRoomAndFollowsTheCalibration) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  const auto room = aroundMean(roomBands());
  std::array<double, app::kEQBands> inverse{};
  for (int b = 0; b < app::kEQBands; ++b) inverse[b] = -room[b];

  const auto t0 = std::chrono::steady_clock::now();
  // 10 s: 100 readings keep the low bands' scatter well inside 1 dB.
  const auto r = d_.Invoke("RunAutoEQ", json::array({0, mic_, 10, kNoiseDB}));
  std::printf("auto-EQ: 10 s run took %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  ASSERT_TRUE(r.ok()) << r.error().text;
  const auto gains = r->get<std::vector<double>>();
  expectWithin1dB(gains, inverse);
  // The bus keeps the result; progress ran 1 .. 100, one event per reading.
  const auto bus = busNow();
  EXPECT_EQ(bus.eqMode, 4);
  EXPECT_TRUE(bus.eqEnabled);
  EXPECT_EQ(bus.eqGains, gains);
  const auto steps = progress("autoeq-progress");
  ASSERT_EQ(steps.size(), 100u);
  EXPECT_EQ(steps.front(), 1);
  EXPECT_EQ(steps.back(), 100);
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));

  // A calibration file: the microphone reads its curve too loud, so the
  // result moves by the curve (around its mean).
  const auto calPath = (dir_ / "mic.cal").string();
  std::ofstream(calPath) << "\"Sens Factor =-0.7dB\"\n50 -2\n200 0\n1000 0\n4000 3\n8000 3\n";
  shell_.queueFileAnswer(calPath);
  const auto name = d_.Invoke("LoadMicCalibration", json::array({mic_}));
  ASSERT_TRUE(name.ok()) << name.error().text;
  EXPECT_EQ(*name, "mic.cal");
  const auto calFile = app::parseCalFile("50 -2\n200 0\n1000 0\n4000 3\n8000 3\n");
  ASSERT_TRUE(calFile);
  std::array<double, app::kEQBands> shifted{};
  for (int b = 0; b < app::kEQBands; ++b) shifted[b] = (*calFile)[b];
  shifted = aroundMean(shifted);
  for (int b = 0; b < app::kEQBands; ++b) shifted[b] += inverse[b];
  const auto rc = d_.Invoke("RunAutoEQ", json::array({0, mic_, 10, kNoiseDB}));
  ASSERT_TRUE(rc.ok()) << rc.error().text;
  expectWithin1dB(rc->get<std::vector<double>>(), shifted);
  ASSERT_TRUE(d_.Invoke("ClearMicCalibration", json::array({mic_})).ok());
}

TEST_F(MeasureLive, CancelBringsThePreviousEQBack) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  std::vector<double> previous(31, 0.0);
  previous[17] = 6;   // 1 kHz
  previous[23] = -6;  // 4 kHz
  bus_["eqMode"] = 4;
  bus_["eqGains"] = previous;
  bus_["eqEnabled"] = true;
  ASSERT_TRUE(d_.Invoke("SetBus", json::array({bus_})).ok());
  const auto before = heard();

  auto run = std::async(std::launch::async, [&] { return d_.Invoke("RunAutoEQ", json::array({0, mic_, 10, kNoiseDB})); });
  for (int i = 0; i < 100 && progress("autoeq-progress").size() < 5; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(progress("autoeq-progress").size(), 5u);
  // The page sends the bus's whole record (with its old EQ) during the run:
  // the measurement keeps hearing the flat EQ.
  ASSERT_TRUE(d_.Invoke("SetBus", json::array({bus_})).ok());
  EXPECT_EQ(busNow().eqGains, std::vector<double>(31, 0.0));
  const std::size_t readings = progress("autoeq-progress").size();
  ASSERT_TRUE(d_.Invoke("CancelAutoEQ", json::array()).ok());
  const auto r = run.get();
  // A 10 s run stops at the next reading: at most the one under way is
  // reported after the cancel, however long a busy host takes per reading.
  EXPECT_LE(progress("autoeq-progress").size(), readings + 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "cancelled");

  const auto bus = busNow();
  EXPECT_EQ(bus.eqMode, 4);
  EXPECT_EQ(bus.eqGains, previous);
  EXPECT_TRUE(bus.eqEnabled);
  // And the room hears it again: each band as before, within the scatter of
  // two 8 s readings through the simulated room on a loaded host (up to
  // 1.2 dB seen in the lowest bands)...
  const auto after = heard();
  for (int b = kFirst; b <= kLast; ++b) EXPECT_NEAR(after[b], before[b], 1.5) << "band " << b;
  // ...and what tells the previous EQ from the flat one: its +6 dB at 1 kHz
  // and -6 dB at 4 kHz are heard on top of the room's own difference (less
  // than 12 dB: neighbouring bands overlap; flat would show about 0).
  const auto room = roomBands();
  EXPECT_GT(after[17] - after[23] - (room[17] - room[23]), 6);
}

TEST_F(MeasureLive, AutoEQFailuresRestoreTheEQ) {
  ASSERT_NO_FATAL_FAILURE(startRoom());
  testsupport::NullSink quiet("quiet");  // nothing plays there: digital silence
  const auto silent = addChannel({{"name", "Dead mic"}, {"deviceId", deviceId("ListOutputDevices", quiet.description)}, {"isLoopback", true}});
  bus_["eqMode"] = 1;
  bus_["eqGains"] = std::vector<double>(11, 2.0);
  bus_["eqEnabled"] = true;
  ASSERT_TRUE(d_.Invoke("SetBus", json::array({bus_})).ok());
  const auto previous = busNow();
  const struct {
    const char* name;
    std::int64_t bus, mic;
    std::string want;
  } cases[] = {
      {"no such bus", 5, mic_, "bus 5 not found"},
      {"no such channel", 0, 99, "channel 99 not found"},
      {"microphone hears nothing", 0, silent, "measurement failed — no signal from the microphone channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = d_.Invoke("RunAutoEQ", json::array({c.bus, c.mic, 1, kNoiseDB}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.want);
    EXPECT_EQ(busNow(), previous);
  }
}

// Alignment: two buses on one sink whose monitor is the microphone.
constexpr double kAlignToleranceMS = 0.5;
class AlignLive : public MeasureLive {
 protected:
  void SetUp() override {
    MeasureLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sink_ = std::make_unique<testsupport::NullSink>("align");
    const auto id = deviceId("ListOutputDevices", sink_->description);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(d_.Invoke("SetBus", json::array({{{"index", i}, {"name", "Bus"}, {"deviceId", id}, {"delayMS", i * 12.0}}})).ok());
    }
    mic_ = addChannel({{"name", "Mic"}, {"deviceId", id}, {"isLoopback", true}});
    waitHeard(0, mic_);
  }
  std::unique_ptr<testsupport::NullSink> sink_;
};

// One measurement; SORV_ALIGN_RUNS=N runs it N times and reports the spread
// of deltaMS. Each chirp is placed by its bus stream's timing as the sound
// server reports it, the recording by the monitor's: 20 runs on a host
// loaded to about twice its cores read 12.0 to 12.1 ms (deltaMS is given to
// 0.1 ms). The tolerance leaves room for a slower host and still fails a
// recording placed by the monitor's report without its sink's latency (12.1
// to 13.9 ms read) or a delay not applied.
TEST_F(AlignLive, SecondBusReadsItsDelay) {
  const int runs = std::max(1, std::getenv("SORV_ALIGN_RUNS") ? std::atoi(std::getenv("SORV_ALIGN_RUNS")) : 1);
  double lo = 1e9, hi = -1e9;
  for (int k = 0; k < runs; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = d_.Invoke("MeasureAlignment", json::array({0, 1, mic_, 4}));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r.ok()) << r.error().text;
    const double delta = (*r)["deltaMS"];
    std::printf("alignment: run %d deltaMS %.1f spreadMS %.1f quality %.0f refMS %.1f (%.2f s, %.2f s a take)\n", k + 1,
                delta, (*r)["spreadMS"].get<double>(), (*r)["quality"].get<double>(), (*r)["refMS"].get<double>(), took,
                took / 8);
    EXPECT_NEAR(delta, 12.0, kAlignToleranceMS);
    // The monitor hears the undelayed bus as it is played. A single arrival
    // scatters more than the difference of two (0.6 ms seen on the loaded
    // host); a recording placed without the monitor's sink latency reads 1.3
    // to 4.6 ms early.
    EXPECT_NEAR((*r)["refMS"].get<double>(), 0, 1.0);
    EXPECT_GE((*r)["quality"].get<double>(), 4);
    lo = std::min(lo, delta);
    hi = std::max(hi, delta);
  }
  std::printf("alignment: deltaMS over %d runs from %.1f to %.1f (spread %.1f ms)\n", runs, lo, hi, hi - lo);
  EXPECT_EQ(progress("align-progress").size(), 8u * runs);
  EXPECT_EQ(progress("align-progress").front(), 12);
  EXPECT_EQ(progress("align-progress").back(), 100);
}

TEST_F(AlignLive, Refusals) {
  testsupport::NullSink quiet("quiet");
  const auto silent = addChannel({{"name", "Dead mic"}, {"deviceId", deviceId("ListOutputDevices", quiet.description)}, {"isLoopback", true}});
  const struct {
    const char* name;
    std::int64_t ref, target, mic;
    std::string want;
  } cases[] = {
      {"same bus twice", 1, 1, mic_, "reference and target bus must differ"},
      {"no such target bus", 0, 5, mic_, "bus 6 not configured"},
      {"microphone hears nothing", 0, 1, silent,
       "chirp not detected on bus 1 (quality 0.0) — check mic channel, levels and that other sources are muted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = d_.Invoke("MeasureAlignment", json::array({c.ref, c.target, c.mic, 4}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.want);
  }
}

TEST_F(AlignLive, CancelStopsBeforeTheNextChirp) {
  auto run = std::async(std::launch::async, [&] { return d_.Invoke("MeasureAlignment", json::array({0, 1, mic_, 8})); });
  for (int i = 0; i < 100 && progress("align-progress").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(d_.Invoke("CancelAlign", json::array()).ok());
  const auto r = run.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "cancelled");
  EXPECT_LE(progress("align-progress").size(), 2u);  // at most the take under way finished
}

}  // namespace
