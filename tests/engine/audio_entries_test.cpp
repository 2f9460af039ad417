// The audio side checks its thread at the door: a strip, a render or a
// reader's period started on a control thread stops there, naming the
// function, the role it expects and the role it found.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/rt.h"
#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/cue.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/strip.h"

namespace {

TEST(AudioEntriesDeathTest, ACallFromAControlThreadStopsAtTheEntry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto e = engine::NewEngine(nullptr);
  engine::BusConfig b;
  b.deviceId = "none";
  ASSERT_TRUE(engine::SetBus(*e, b));
  engine::ChannelConfig c;
  c.deviceId = "none";
  c.busAssignments = {0};
  auto& ch = *e->channels.at(*engine::AddChannel(*e, c));
  ASSERT_TRUE(engine::SetCue(*e, {}));
  auto reader = *e->reclaim.reader();
  std::vector<float> block(2 * 256);
  const struct {
    const char* entry;
    std::function<void()> call;
  } cases[] = {
      {"renderBus", [&] { engine::renderBus(*e, 0, *e->buses[0], block); }},
      {"feedChannel", [&] { engine::feedChannel(*e, ch, block); }},
      {"renderCue", [&] { engine::renderCue(*e, *e->cue, block); }},
      {"Reader::enter", [&] { reader.enter(); }},
  };
  for (const auto& k : cases) {
    EXPECT_DEATH(
        {
          base::RoleScope control(base::ThreadRole::Control);
          k.call();
        },
        std::string(k.entry) + ".* expects the Audio role, called on a thread of role Control")
        << k.entry;
  }
}

}  // namespace
