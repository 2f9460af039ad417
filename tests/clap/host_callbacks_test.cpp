/*
 * Checks the callbacks the host offers a loaded plug-in by driving them through functions that the
 * test plug-in exports and reading what they recorded in its shared control block. The areas
 * covered are the host record, the supported extensions, GUI show, hide and resize requests,
 * thread checks by thread role, timers, request_callback and fd watching. Gain installs and loads
 * a fresh gain instance for each test and lets the test set control fields before the plug-in's
 * init reads them. The last test checks clap::GuiThread itself: calls run in order, and a call
 * made from the GUI thread runs at once.
 */
#include "clap/gui_thread.h"
#include "clap/instance.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using hosttest::Control;
using hosttest::eventually;
using hosttest::Folders;
using hosttest::load;
using hosttest::store;

// A gain instance with knobs set before its init runs.
struct Gain {
  // Installs the plug-in into fresh folders and maps its control block before loading, so that
  // knobs written here are seen when the instance initialises; a failed load records a test
  // failure and leaves inst null.
  explicit Gain(const std::function<void(tp_control*)>& knobs = {}) {
    path = folders.install("test_plugins", "a/t.clap");
    ctl = std::make_unique<Control>(path);
    if (knobs) knobs(ctl->get());
    auto r = clap::Load(path, "sorv.test.gain", 48000, 8192);
    EXPECT_TRUE(r) << r.error().text;
    if (r) inst = std::move(*r);
  }
  template <class F>
  F* fn(const char* name) const {
    return ctl->fn<F>(name);
  }
  Folders folders;
  std::string path;
  std::unique_ptr<Control> ctl;
  std::unique_ptr<clap::Instance> inst;
};

TEST(HostRecord, NamesTheHostAndItsVersion) {
  Gain g;
  char name[64], vendor[64], version[64];
  std::uint32_t parts[3];
  // The plug-in copies the host's name, vendor and version strings and three version parts into
  // these buffers; nonzero is success.
  ASSERT_TRUE(g.fn<int(char*, char*, char*, std::uint32_t*)>("tp_host_info")(name, vendor, version, parts));
  EXPECT_STREQ(name, "Sorvane X");
  EXPECT_STREQ(vendor, "Quorin");
  EXPECT_STREQ(version, "1.42.000");
  EXPECT_THAT(parts, testing::ElementsAre(1u, 2u, 6u));
}

TEST(HostExtensions, OnlyTheOnesWeServe) {
  Gain g;
  auto has = g.fn<int(const char*)>("tp_has_host_extension");
  const struct {
    const char* id;
    bool want;
  } cases[] = {
      {"clap.gui", true},          {"clap.timer-support", true}, {"clap.thread-check", true},
      {"clap.posix-fd-support", true}, {"clap.audio-ports", true}, {"clap.params", false},
      {"clap.log", false},         {"clap.gui.x", false},        {"", false},
  };
  // Only exact ids match: an id that merely extends a served one, such as clap.gui.x, gets
  // nothing, and neither does the empty id.
  for (const auto& c : cases) EXPECT_EQ(has(c.id) != 0, c.want) << c.id;
}

TEST(HostGui, ShowHideRefusedResizeWithoutEditorAccepted) {
  Gain g;
  // Show and hide requests are refused with 0, while a resize is accepted even though no editor is
  // open.
  EXPECT_EQ(g.fn<int()>("tp_request_show")(), 0);
  EXPECT_EQ(g.fn<int()>("tp_request_hide")(), 0);
  EXPECT_EQ(g.fn<int(std::uint32_t, std::uint32_t)>("tp_request_resize")(300, 200), 1);
}

// The thread check answers from the calling thread's role: the plug-in
// host's GUI thread is the main thread, a thread of the audio role the audio
// thread (before any block and only while it holds the role), others neither.
TEST(ThreadCheck, AnswersFromTheCallingThreadsRole) {
  Gain g;
  auto check = g.fn<int(int*, int*)>("tp_thread_check");
  struct Answer {
    int main = -1, audio = -1;
    bool operator==(const Answer&) const = default;
  };
  const struct {
    const char* name;
    std::function<void(Answer&)> ask;
    Answer want;
  } cases[] = {
      {"a thread without a role", [&](Answer& a) { check(&a.main, &a.audio); }, {0, 0}},
      {"a control thread",
       [&](Answer& a) {
         // Set on a fresh thread; the control role is neither main nor audio.
         base::setThreadRole(base::ThreadRole::Control);
         check(&a.main, &a.audio);
       },
       {0, 0}},
      {"an audio thread",
       [&](Answer& a) {
         base::setThreadRole(base::ThreadRole::Audio);
         check(&a.main, &a.audio);
       },
       {0, 1}},
      {"after an audio scope and a block in it",
       [&](Answer& a) {
         {
           // The block runs inside the scope, and the check comes only after the scope has closed.
           testsupport::AudioThreadScope audio;
           std::vector<float> l(8), r(8);
           g.inst->ProcessInPlace(l, r);
         }
         check(&a.main, &a.audio);
       },
       {0, 0}},
  };
  for (const auto& c : cases) {
    Answer got;
    // Each case runs on a new thread, so a role set in one case does not reach the next case or
    // the test thread.
    std::thread([&] { c.ask(got); }).join();
    EXPECT_EQ(got, c.want) << c.name << ": main " << got.main << ", audio " << got.audio;
  }
  Answer gui;
  // Asked on the GUI thread, which must answer main and not audio.
  clap::GuiThread::get()->call([&] { check(&gui.main, &gui.audio); });
  EXPECT_EQ(gui, (Answer{1, 0})) << "the GUI thread: main " << gui.main << ", audio " << gui.audio;
}

TEST(Timers, SixteenSlotsIdsNeverReused) {
  Gain g;
  auto reg = g.fn<int(std::uint32_t, std::uint32_t*)>("tp_register_timer");
  auto unreg = g.fn<int(std::uint32_t)>("tp_unregister_timer");
  for (std::uint32_t want = 1; want <= 16; ++want) {
    std::uint32_t id = 0;
    // Ids are handed out from 1 upward, one per registration, for up to sixteen live timers.
    ASSERT_TRUE(reg(1000, &id));
    EXPECT_EQ(id, want);
  }
  std::uint32_t id = 77;
  // A seventeenth live registration fails and leaves the out id as it was.
  EXPECT_FALSE(reg(1000, &id));
  EXPECT_EQ(id, 77u);  // untouched
  EXPECT_TRUE(unreg(3));
  EXPECT_TRUE(reg(1000, &id));
  // Unregistering 3 frees a slot, but the new timer gets 17 and not 3, because ids are not reused.
  EXPECT_EQ(id, 17u);
  EXPECT_TRUE(unreg(999));  // never registered: still true, nothing changes
  // The new timer took the freed slot, so all sixteen are in use again.
  EXPECT_FALSE(reg(1000, &id));
}

TEST(Timers, TickAtTheirPeriodsWithA15msFloor) {
  Gain g([](tp_control* c) {
    c->timer_periods[0] = 5;
    c->timer_periods[1] = 30;
    c->timer_periods[2] = 100;
  });
  auto& ctl = *g.ctl->get();
  // Waits for at least eight ticks of the 100 ms timer, roughly 0.8 s, by which time the faster
  // timers have recorded more ticks.
  ASSERT_TRUE(eventually([&] { return load(ctl.ticks[2]) >= 8; }, std::chrono::seconds(10)));
  const struct {
    int timer;
    double periodMs;
  } cases[] = {{0, 15}, {1, 30}, {2, 100}};
  for (const auto& c : cases) {
    // ticks may count past TP_MAX_TICKS, so only the first TP_MAX_TICKS recorded times are
    // indexed.
    const std::uint32_t n = std::min<std::uint32_t>(load(ctl.ticks[c.timer]), TP_MAX_TICKS);
    ASSERT_GE(n, 5u) << c.timer;
    // The median interval: a tick delayed by a busy machine moves one or two
    // intervals, not the middle one.
    std::vector<double> gaps;
    for (std::uint32_t i = 1; i < n; ++i) {
      gaps.push_back(load(ctl.tick_ms[c.timer][i]) - load(ctl.tick_ms[c.timer][i - 1]));
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    // Allows 20% either way: for the 30 ms timer, a median between 24 and 36 ms passes, and timer
    // 0, which asked for 5 ms, must come near 15 ms.
    EXPECT_NEAR(gaps[gaps.size() / 2], c.periodMs, c.periodMs * 0.2) << "timer " << c.timer;
  }
}

TEST(Timers, StopWithTheInstance) {
  Gain g([](tp_control* c) { c->timer_periods[0] = 15; });
  auto& ctl = *g.ctl->get();
  ASSERT_TRUE(eventually([&] { return load(ctl.ticks[0]) >= 2; }));
  g.inst->Close();
  // After Close no tick may come: the count must stay the same over 60 ms, which is four 15 ms
  // periods.
  const auto after = load(ctl.ticks[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(load(ctl.ticks[0]), after);
}

TEST(Timers, MayBeUnregisteredFromTheirOwnTick) {
  Gain g([](tp_control* c) {
    c->timer_periods[0] = 15;
    // The plug-in unregisters its timer from inside its third tick.
    c->timer_self_stop = 3;
  });
  auto& ctl = *g.ctl->get();
  ASSERT_TRUE(eventually([&] { return load(ctl.ticks[0]) >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Exactly three: no tick runs after the one that unregistered.
  EXPECT_EQ(load(ctl.ticks[0]), 3u);
}

TEST(RequestCallback, QueuedFromAudioThreadAndRunOnTheGuiThread) {
  // Makes the plug-in call request_callback from inside process.
  Gain g([](tp_control* c) { c->callback_from_process = 1; });
  auto& ctl = *g.ctl->get();
  std::thread audio([&] {
    std::vector<float> l(64), r(64);
    testsupport::AudioThreadScope audio;
    for (int i = 0; i < 3; ++i) g.inst->ProcessInPlace(l, r);
  });
  audio.join();  // never waits for the GUI thread
  EXPECT_EQ(load(ctl.callback_request_returned), 1);
  ASSERT_TRUE(eventually([&] { return load(ctl.main_callbacks) >= 1; }));
  // Every main-thread callback ran on the GUI thread.
  EXPECT_EQ(load(ctl.main_callbacks), load(ctl.main_callbacks_on_gui));
}

TEST(RequestCallback, FromTheGuiThreadRunsAfterTheCurrentCallNotInsideIt) {
  Gain g([](tp_control* c) { c->callback_from_gui = 1; });
  auto& ctl = *g.ctl->get();
  g.inst->OpenGUI("callback");  // the plug-in asks inside gui create
  EXPECT_EQ(load(ctl.callback_request_returned), 1);
  // The callback runs exactly once, after gui create has returned.
  ASSERT_TRUE(eventually([&] { return load(ctl.main_callbacks) == 1; }));
  EXPECT_EQ(load(ctl.main_callbacks_on_gui), 1);
  g.inst->CloseGUI();
}

TEST(FdSupport, PluginFdsAreWatchedOnTheGuiThread) {
  Gain g([](tp_control* c) { c->want_fd = 1; });
  auto& ctl = *g.ctl->get();
  // Each poke must be followed by one more fd event, so the host keeps watching the descriptor
  // after its first event.
  auto poke = g.fn<void()>("tp_poke_fd");
  for (int i = 1; i <= 3; ++i) {
    poke();
    ASSERT_TRUE(eventually([&] { return load(ctl.fd_events) >= i; })) << i;
  }
}

TEST(GuiThread, RunsCallsInOrderAndNestedCallsAtOnce) {
  auto* gui = clap::GuiThread::get();
  ASSERT_NE(gui, nullptr);
  std::vector<int> order;
  std::atomic<bool> onGui{false};
  gui->call([&] {
    // Records whether the body really runs on the GUI thread.
    onGui = clap::GuiThread::onGuiThread();
    order.push_back(1);
    gui->call([&] { order.push_back(2); });  // from the GUI thread: no wait
    order.push_back(3);
  });
  EXPECT_TRUE(onGui);
  // The test thread is not the GUI thread, so the outer call waited for its body before the order
  // was checked.
  EXPECT_FALSE(clap::GuiThread::onGuiThread());
  EXPECT_THAT(order, testing::ElementsAre(1, 2, 3));
}

}  // namespace
