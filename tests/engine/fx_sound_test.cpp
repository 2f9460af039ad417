// A plug-in in a channel's chain, heard on the private sound server: a sine
// played into a null sink, captured by a channel through that sink's
// loopback entry, mixed by a bus on another null sink and recorded from that
// sink's monitor, without and with a gain plug-in at 0.5.
#ifdef SORV_TEST_PLUGINS

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/fx_chain.h"
#include "plugin_fixture.h"
#include "support/pulse_env.h"

namespace {

using namespace std::chrono_literals;

// The typical 1 ms (one cycle of 1 kHz) RMS of one side of a recording.
double medianLevel(const std::vector<float>& s) {
  std::vector<double> l;
  for (std::size_t at = 0; at + 96 <= s.size(); at += 96) {
    double sum = 0;
    for (std::size_t i = at; i < at + 96; i += 2) sum += double(s[i]) * s[i];
    l.push_back(std::sqrt(sum / 48));
  }
  if (l.empty()) return 0;
  std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(l.size() / 2), l.end());
  return l[l.size() / 2];
}

TEST(FXSound, GainPluginAtHalfHalvesTheBusOutput) {
  SORV_NEED_SOUND_SERVER();
  hosttest::Folders folders;
  const std::string path = folders.install("test_plugins", "a/t.clap");
  auto c = engine::Context::NewContext();
  ASSERT_TRUE(c) << c.error().text;
  auto e = engine::NewEngine(c->get());
  testsupport::NullSink src("fxsrc"), dst("fxdst");

  engine::BusConfig b;
  b.index = 0;
  b.deviceId = pulse::DeviceID::fromName(dst.name).hex();
  b.limiterOff = true;
  ASSERT_TRUE(engine::SetBus(*e, b));
  engine::ChannelConfig ch;
  ch.deviceId = pulse::DeviceID::fromName(src.name).hex();
  ch.isLoopback = true;
  ch.busAssignments = {0};
  const auto id = engine::AddChannel(*e, ch);
  ASSERT_TRUE(id);
  testsupport::Player play(src.name, testsupport::sine(1000, 0.5, 8));

  // A fresh null sink may sleep up to 2 s before it serves the streams.
  auto& live = *e->channels.at(*id);
  for (int i = 0; i < 100 && live.level.load() <= -120; ++i) std::this_thread::sleep_for(50ms);
  auto listen = [&] {
    std::this_thread::sleep_for(300ms);
    auto s = testsupport::record(dst.name + ".monitor", 1.1);
    s.erase(s.begin(), s.begin() + std::min<std::ptrdiff_t>(9600, static_cast<std::ptrdiff_t>(s.size())));
    return medianLevel(s);
  };
  const double without = listen();
  ASSERT_GT(without, 0.1);

  ASSERT_TRUE(engine::SetChannelFXSlot(*e, *id, 0, path, "sorv.test.gain"));
  engine::ChannelFXSlot(*e, *id, 0)->SetParam(1, 0.5);
  const double with = listen();
  EXPECT_NEAR(20 * std::log10(with / without), 20 * std::log10(0.5), 0.1);

  engine::RemoveChannel(*e, *id);
  engine::RemoveBus(*e, 0);
  e.reset();
}

}  // namespace

#endif
