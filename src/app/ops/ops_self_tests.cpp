// The developer self-tests the environment asks for at start-up
// (self_tests.h), each on a task of its own; their lines go to standard
// output.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/app.h"
#include "base/ascii.h"
#include "clap/instance.h"
#include "clap/scan.h"

namespace app {

namespace {

// Adds the newline and flushes at once, so each line shows up as soon as it is written, even when
// standard output is a pipe.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Without an audio device, as the scan's own checks load plug-ins.
constexpr int kTestRate = 48000;
// This is passed with kTestRate to every clap::Load in these tests.
constexpr int kTestMaxFrames = 8192;

// A state the plug-in refused or could not give counts as empty here.
std::vector<std::uint8_t> savedState(clap::Instance& inst) {
  // A failed save and an absent state both become an empty vector, which autoState then reports as
  // a failure.
  auto saved = inst.SaveState();
  if (!saved || !*saved) return {};
  return std::move(**saved);
}

}  // namespace

// Each requested test gets its own thread in selfTests_.threads, and the thread is handed a stop
// token. The vendor is copied into the lambda so that it outlives t.
void App::startSelfTests(const SelfTests& t) {
  if (t.gui) selfTests_.threads.emplace_back([this, vendor = t.guiVendor](std::stop_token st) { autoGui(vendor, st); });
  if (t.state) selfTests_.threads.emplace_back([this](std::stop_token st) { autoState(st); });
  if (t.sck) selfTests_.threads.emplace_back([this](std::stop_token st) { autoSck(st); });
}

// Waits 3 s first and gives up if stopped meanwhile. Only the first plug-in whose vendor contains
// the lowered text is tried, and a load error ends the test without trying the next one.
void App::autoGui(const std::string& vendor, std::stop_token stop) {
  if (!clock_.sleepFor(std::chrono::seconds(3), stop)) return;
  const std::string want = base::asciiLower(vendor);
  const auto all = clap::Scan();
  if (!all) return say("[autogui] scan err: " + all.error().text);
  for (const auto& p : *all) {
    if (base::asciiLower(p.vendor).find(want) == std::string::npos) continue;
    say("[autogui] loading (device-free) " + p.name);
    auto inst = clap::Load(p.path, p.id, kTestRate, kTestMaxFrames);
    if (!inst) return say("[autogui] load err: " + inst.error().text);
    // Storing the instance in selfTests_ keeps it, and so its editor, alive after this thread
    // returns.
    selfTests_.guiInst = std::move(*inst);
    if (!clock_.sleepFor(std::chrono::milliseconds(500), stop)) return;
    say("[autogui] opening GUI");
    selfTests_.guiInst->OpenGUI("Airwindows — GUI-Test");
    return;
  }
}

void App::autoState(std::stop_token stop) {
  if (!clock_.sleepFor(std::chrono::seconds(2), stop)) return;
  const auto all = clap::Scan();
  if (!all) return say("[autostate] scan err: " + all.error().text);
  // Matches a fixed lowercase word against vendor and name joined together, case-insensitively.
  const auto p = std::find_if(all->begin(), all->end(), [](const clap::PluginDesc& d) {
    return base::asciiLower(d.vendor + d.name).find("airwindows") != std::string::npos;
  });
  if (p == all->end()) return say("[autostate] no airwindows plugin found");
  auto inst = clap::Load(p->path, p->id, kTestRate, kTestMaxFrames);
  if (!inst) return say("[autostate] load err: " + inst.error().text);
  if (!clock_.sleepFor(std::chrono::milliseconds(500), stop)) return;
  const auto state = savedState(**inst);
  say(fmt::format("[autostate] state bytes: {}", state.size()));
  if (state.empty()) return say("[autostate] FAIL: empty state");
  // An error from LoadState prints as false.
  say(fmt::format("[autostate] reload ok: {}", (*inst)->LoadState(state).value_or(false)));
  const auto again = savedState(**inst);
  // Only the byte counts of the two saves are compared, not their contents.
  say(fmt::format("[autostate] roundtrip stable: {}", again.size() == state.size()));
}

void App::autoSck(std::stop_token stop) {
  if (!clock_.sleepFor(std::chrono::seconds(3), stop)) return;
  std::string device;  // none named "Mix 3": the system default
  if (auto outs = ListOutputDevices()) {
    for (const auto& d : *outs) {
      // If several devices match, the last one wins.
      if (d.name.find("Mix 3") != std::string::npos) device = d.id;
    }
  }
  engine::BusConfig bus;
  bus.index = 0;
  bus.name = "Bus 1";
  bus.deviceId = device;
  (void)SetBus(bus);
  engine::ChannelConfig ch;
  ch.name = "SCK";
  ch.sckPid = -1;  // every program but this one
  ch.faderEnabled = true;
  ch.faderDB = 0;
  ch.busAssignments = {0};
  const auto id = AddChannel(ch);
  // When adding fails, 0 is printed as the id.
  say(fmt::format("[autosck] channel: {} err: {}", id ? *id : 0, id ? "<nil>" : id.error().text));
  // Takes up to ten readings, one per second, and stops early when a stop is requested.
  for (int i = 0; i < 10 && clock_.sleepFor(std::chrono::seconds(1), stop); ++i) {
    // -120 dB is printed whenever the channel has no level entry.
    double level = -120;
    if (auto lv = Levels(); lv && id) {
      if (auto it = lv->channels.find(*id); it != lv->channels.end()) level = it->second;
    }
    say(fmt::format("[autosck] level: {:.1f} dB", level));
  }
}

}  // namespace app
