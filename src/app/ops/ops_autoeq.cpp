// Automatic equalisation of a bus from a measurement microphone, and the
// microphone's calibration file. The run plays the bus's pink test noise,
// averages the microphone channel's raw analyser readings and sets the bus's
// 31-band equaliser so that the measured response becomes flat. It runs on
// the page's call task and holds no lock while it waits.
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/measure/auto_eq.h"
#include "app/measure/cal_file.h"
#include "app/ops/on_engine.h"
#include "engine/bus_ops.h"
#include "engine/measure.h"
#include "engine/snapshots.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 1s;           // the room settles after the noise starts
constexpr auto kReadingEvery = 100ms;  // one analyser reading per step

}  // namespace

base::Result<std::vector<double>> App::RunAutoEQ(std::int64_t bus, std::int64_t mic, std::int64_t seconds,
                                                 double noiseDB) {
  auto eng = needEngine();
  if (!eng) return eng.error();
  engine::Engine& e = **eng;
  seconds = std::clamp<std::int64_t>(seconds, 3, 30);
  noiseDB = std::min(noiseDB, engine::kMaxNoiseDB);
  autoEQ_.cancel.clear();

  auto before = engine::BusConfigSnapshot(e, bus);
  if (!before) return before.error();
  {
    std::lock_guard lock(autoEQ_.mu);
    if (auto r = engine::SetBusEQ31(e, bus, std::vector<double>(kEQBands, 0.0)); !r) return r.error();
    autoEQ_.bus = bus;  // a whole-record update of the bus keeps the flat EQ from here on
  }
  // Every way out but success puts the bus's own equaliser back.
  auto fail = [&](base::Error err) -> base::Error {
    (void)engine::SetBusNoise(e, bus, false, noiseDB);
    (void)engine::SetChannelRTA(e, mic, false);
    std::lock_guard lock(autoEQ_.mu);
    autoEQ_.bus = -1;
    if (auto now = engine::BusConfigSnapshot(e, bus)) {
      now->eqMode = before->eqMode;
      now->eqGains = before->eqGains;
      now->eqEnabled = before->eqEnabled;
      (void)engine::SetBus(e, std::move(*now));
    }
    return err;
  };

  if (auto r = engine::SetChannelRTA(e, mic, true); !r) return fail(r.error());
  if (auto r = engine::SetBusNoise(e, bus, true, noiseDB); !r) return fail(r.error());
  clock_.sleepFor(kSettle, {});

  const std::int64_t total = seconds * 10;
  BandAverage avg;
  for (std::int64_t i = 0; i < total; ++i) {
    if (autoEQ_.cancel.requested()) return fail(base::Error{"cancelled"});
    avg.add(engine::RTALevels(e, "ch", mic, true));
    emit("autoeq-progress", (i + 1) * 100 / total);
    clock_.sleepFor(kReadingEvery, {});
  }
  (void)engine::SetBusNoise(e, bus, false, noiseDB);
  (void)engine::SetChannelRTA(e, mic, false);
  if (avg.counted() < seconds * 5) {
    return fail(base::Error{"measurement failed — no signal from the microphone channel"});
  }

  auto levels = avg.levels();
  for (int b = 0; b < kEQBands; ++b) levels[b] -= pinkNoiseReading()[b];
  auto gains = flatteningGains(levels);
  base::Result<> set;
  {
    std::lock_guard lock(autoEQ_.mu);
    set = engine::SetBusEQ31(e, bus, gains);
    if (set) autoEQ_.bus = -1;
  }
  if (!set) return fail(set.error());
  return gains;
}

void App::CancelAutoEQ() { autoEQ_.cancel.request(); }

base::Result<std::string> App::LoadMicCalibration(std::int64_t id) {
  auto path = fileDialog({.title = "Mic calibration file",
                          .filterName = "Calibration (*.txt;*.cal;*.frd)",
                          .filterPattern = "*.txt;*.cal;*.frd"},
                         false);
  if (!path || path->empty()) return path;
  auto cal = readCalFile(*path);
  if (!cal) return cal.error();
  if (auto r = onEngine(needEngine(), [&](engine::Engine& e) { return engine::SetChannelRTACal(e, id, *cal); }); !r) {
    return r.error();
  }
  return std::filesystem::path(*path).filename().string();
}

base::Result<> App::ClearMicCalibration(std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) { (void)engine::SetChannelRTACal(e, id, {}); });
}

void App::emit(const std::string& name, const nlohmann::json& payload) {
  if (Shell* sh = shell_.load()) sh->Emit(name, payload);
}

}  // namespace app
