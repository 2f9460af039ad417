/*
 * Checks a freshly built engine's default settings, empty state and channel-list publication, and
 * the linear-to-decibel conversion at its floor and at ordinary values.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Engine, NewEngineConstructionValues) {
  auto e = engine::NewEngine(nullptr);
  EXPECT_EQ(e->sampleRate, 48000);
  EXPECT_EQ(e->bufferFrames, 512);
  EXPECT_EQ(e->wakeDB, -55);
  EXPECT_EQ(e->nextID, 1);
  EXPECT_TRUE(e->channels.empty());
  for (const auto& b : e->buses) EXPECT_EQ(b, nullptr);
  for (const auto& up : e->busUp) EXPECT_FALSE(up.load());
  EXPECT_FALSE(e->cueUp.load());
  EXPECT_FALSE(e->netOn.load());
  EXPECT_EQ(e->powerMode, engine::PowerMode::Normal);
  EXPECT_FALSE(e->suspended);
  EXPECT_FALSE(e->wantLoud.has_value());
  EXPECT_EQ(e->busLoop.load(), 0u);
  EXPECT_EQ(e->healsTotal.load() + e->ratePins.load() + e->rateAdapts.load(), 0);
  // No list published yet counts as empty.
  EXPECT_EQ(e->chansAtomic.load(), nullptr);
  EXPECT_TRUE(e->channelsSnapshot().empty());
  {
    std::lock_guard lk(e->mu);
    // Publishing is done with the engine lock held; it sets the atomic list pointer even with no
    // channels, and the snapshot stays empty.
    e->publishChannels();
  }
  ASSERT_NE(e->chansAtomic.load(), nullptr);
  EXPECT_TRUE(e->channelsSnapshot().empty());
}

TEST(Engine, LinTodB) {
  const struct {
    double x, db;
  } cases[] = {{0, -120}, {0.0000009, -120}, {-1, -120}, {1, 0}, {0.000001, -120}, {10, 20}};
  for (const auto& c : cases) EXPECT_NEAR(engine::linTodB(c.x), c.db, 1e-9) << c.x;
  EXPECT_NEAR(engine::linTodB(0.5), -6.0206, 1e-4);
  // Non-finite input also falls to the floor rather than propagating.
  EXPECT_EQ(engine::linTodB(std::nan("")), -120);
  EXPECT_EQ(engine::linTodB(HUGE_VAL), -120);
}

}  // namespace
