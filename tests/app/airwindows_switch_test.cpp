// Switching the algorithm of the Airwindows Consolidated plug-in, against a
// stand-in with its id and state format: defaults, carried texts, refusals
// and restoring the old state, also while audio runs.
#ifdef SORV_TEST_PLUGINS

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include "app/files/airwindows_state.h"
#include "app/files/airwindows_switch.h"
#include "app/app.h"
#include "clap/instance.h"
#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

namespace {

// The plug-in id clap::Load is asked for.
constexpr char kId[] = "com.airwindows.consolidated";

struct Consolidated {
  // Installs the plug-in under folders, opens a control handle to its flags and loads an instance;
  // EXPECT rather than ASSERT, so each test stops at its own check of inst.
  Consolidated() {
    path = folders.install("consolidated", "a/aw.clap");
    ctl = std::make_unique<hosttest::Control>(path);
    auto r = clap::Load(path, kId, 48000, 256);
    EXPECT_TRUE(r) << r.error().text;
    if (r) inst = std::move(*r);
  }
  app::AwAttrs attrs() {
    const auto s = inst->SaveState();
    // A failed or empty save gives empty attributes.
    return s && *s ? app::awParseState(**s) : app::AwAttrs();
  }
  std::vector<double> awp() {
    const auto s = inst->SaveState();
    std::vector<double> out;
    const auto& bytes = s->value();
    // The first 8 bytes of the saved state are skipped; the rest is read as XML text.
    const std::string xml(bytes.begin() + 8, bytes.end());
    for (std::size_t i = 0; i < app::kAwParams; ++i) {
      const auto key = " awp_" + std::to_string(i) + "=\"";
      // stod reads the number after awp_i=" and stops at the closing quote.
      out.push_back(std::stod(xml.substr(xml.find(key) + key.size())));
    }
    return out;
  }
  // A reference into a named int of the plug-in: writing it changes the plug-in's behaviour,
  // reading it shows counters such as tpaw_loads.
  int& flag(const char* name) const { return *ctl->fn<int>(name); }

  hosttest::Folders folders;
  std::string path;
  std::unique_ptr<hosttest::Control> ctl;
  std::unique_ptr<clap::Instance> inst;
};

// Each case starts from a fresh instance on PurestGain (awp_0 0.5, awp_1 1);
// its state holds inlev only when the case gives one.
TEST(AirwindowsSwitch, Cases) {
  // What a refused switch must leave: PurestGain's two values and zeros.
  const std::vector<double> purest = {0.5, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* what;
    std::string inlev;  // in the starting state, "" for none
    std::string name;
    std::string answer;
    std::string algorithm;  // afterwards
    std::vector<double> awp;
  } cases[] = {
      {"table row, no inlev", "", "Air", "", "Air", {0.5, 0.5, 0.5, 0, 1, 1, 0, 0, 0, 0}},
      {"table row, inlev carried", "0.25", "Console7Buss", "", "Console7Buss",
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"outside the table: the plug-in's defaults", "0.25", "Tremolo", "", "Tremolo",
       {0.25, 0.75, 0.125, 0, 0, 0, 0, 0, 0, 0}},
      {"in the table, unknown to the plug-in", "0.25", "Galactic", "unknown algorithm: Galactic",
       "PurestGain", purest},
      {"unknown anywhere", "", "NoSuchThing", "unknown algorithm: NoSuchThing", "PurestGain", purest},
      {"plug-in refuses its own defaults: old state back", "0.25", "Fussy",
       "plugin rejected the state", "PurestGain", purest},
      {"empty", "", "", "invalid name", "PurestGain", purest},
      {"quotation mark", "", "Air\"", "invalid name", "PurestGain", purest},
      {"less-than", "", "<Air", "invalid name", "PurestGain", purest},
      {"greater-than", "", "Air>", "invalid name", "PurestGain", purest},
      {"ampersand", "", "A&B", "invalid name", "PurestGain", purest},
  };
  for (const auto& c : cases) {
    // A fresh instance per case, so one case's state cannot reach the next.
    Consolidated p;
    ASSERT_TRUE(p.inst);
    if (!c.inlev.empty()) {
      // The starting state is PurestGain with gains 0.5 and 1 plus the case's inlev.
      const double start[] = {0.5, 1};
      ASSERT_EQ(hosttest::loaded(p.inst->LoadState(app::awBuildState("PurestGain", start, {{"inlev", c.inlev}}))),
                "accepted");
    }
    const int loadsBefore = p.flag("tpaw_loads");

    EXPECT_EQ(app::awSwitch(*p.inst, c.name), c.answer) << c.what;
    EXPECT_EQ(app::awAlgorithm(*p.inst), c.algorithm) << c.what;
    EXPECT_EQ(p.awp(), c.awp) << c.what;
    // An invalid name is refused before any load reaches the plug-in, so its load counter stays
    // put.
    if (c.answer == "invalid name") {
      EXPECT_EQ(p.flag("tpaw_loads"), loadsBefore) << c.what << ": plug-in untouched";
    }
    const auto attrs = p.attrs();
    const auto in = attrs.find("inlev");
    const std::string inlev = in == attrs.end() ? "" : in->second;
    // A successful switch carries the starting inlev, or shows the fixed value written when there
    // was none; a refused one leaves the old state, inlev included.
    if (c.answer.empty()) {
      EXPECT_EQ(inlev, c.inlev.empty() ? "0.5011872053146362" : c.inlev) << c.what;
    } else {
      EXPECT_EQ(inlev, c.inlev) << c.what << ": old state back";
    }
  }
}

TEST(AirwindowsSwitch, RefusedStateAnswersTheTextAndKeepsTheAlgorithm) {
  Consolidated p;
  ASSERT_TRUE(p.inst);
  // Makes the plug-in refuse every load, so both switches below fail.
  p.flag("tpaw_refuse_loads") = 1;
  EXPECT_EQ(app::awSwitch(*p.inst, "Air"), "plugin rejected the state");
  EXPECT_EQ(app::awSwitch(*p.inst, "Tremolo"), "plugin rejected the state");
  p.flag("tpaw_refuse_loads") = 0;
  EXPECT_EQ(app::awAlgorithm(*p.inst), "PurestGain");
}

// While the audio thread runs the instance, a switch shows only the gains
// of the states loaded (awp_0 times the input), never anything else.
TEST(AirwindowsSwitch, AudioKeepsRunningDuringSwitches) {
  Consolidated p;
  ASSERT_TRUE(p.inst);
  std::atomic<bool> stop{false};
  std::atomic<float> largestJump{0};
  std::atomic<int> stray{0};
  std::thread audio([&] {
    std::vector<float> l(64), r(64);
    // Starts at 0.25, PurestGain's 0.5 gain on the 0.5 input, so the first sample counts as no
    // jump.
    float last = 0.5f * 0.5f;
    testsupport::AudioThreadScope audio;
    while (!stop.load()) {
      std::fill(l.begin(), l.end(), 0.5f);
      std::fill(r.begin(), r.end(), 0.5f);
      p.inst->ProcessInPlace(l, r);
      for (const float v : l) {
        // Gains the switches below can show: 0.5, 1, 0.25 and 0 (Tremolo's
        // all-zero state before its own defaults).
        if (v != 0.25f && v != 0.5f && v != 0.125f && v != 0.0f) stray.fetch_add(1);
        // Only the audio thread writes largestJump, so the separate load and store cannot lose a
        // larger value.
        largestJump.store(std::max(largestJump.load(), std::fabs(v - last)));
        last = v;
      }
    }
  });
  // Twenty rounds of four switches, 80 in all, each of which must succeed.
  for (int i = 0; i < 20; ++i) {
    for (const char* name : {"Air", "Console7Buss", "Tremolo", "PurestGain"}) {
      ASSERT_EQ(app::awSwitch(*p.inst, name), "") << name;
    }
  }
  stop = true;
  audio.join();
  EXPECT_EQ(stray.load(), 0);
  EXPECT_EQ(p.inst->nonFiniteSamples(), 0u);
  // The largest step is only printed, not checked.
  std::cout << "largest output step during switches (input 0.5): " << largestJump.load() << "\n";
}

}  // namespace

#endif
