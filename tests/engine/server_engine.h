// A test fixture with an engine on the private sound server of
// scripts/testenv.sh; the test skips when the server is not up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/context.h"
#include "engine/engine.h"
#include "support/device_layer.h"
#include "support/pulse_env.h"

namespace testsupport {

// The identifier text of a sink of the test's own.
inline std::string idOf(const std::string& sinkName) { return pulse::DeviceID::fromName(sinkName).hex(); }

struct ServerEngine : ::testing::Test {
  void SetUp() override {
    SORV_NEED_SOUND_SERVER();
    auto c = engine::Context::NewContext(testsupport::deviceLayer());
    ASSERT_TRUE(c) << c.error().text;
    ctx = std::move(*c);
    e = engine::NewEngine(ctx.get());
  }
  // The engine's streams go before the test's sinks.
  void TearDown() override { e.reset(); }

  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
};

}  // namespace testsupport
