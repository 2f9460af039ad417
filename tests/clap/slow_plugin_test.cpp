// One plug-in holding the GUI thread past the call limit must not poison the
// others: only the plug-in whose own call ran past the limit is taken for
// hung; another plug-in's calls refused meanwhile fail alone, saying why
// (never as a refusal or an empty list), and mark nothing.
#include "clap/gui_thread.h"
#include "clap/instance.h"
#include "clap/scan.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::Control;
using hosttest::eventually;
using hosttest::Folders;
using hosttest::load;
using hosttest::ShortCallLimit;
using hosttest::store;

TEST(SlowPlugin, AnEditorHoldingTheGuiThreadLeavesARunningPluginUnharmed) {
  Folders f;
  const std::string slowPath = f.install("test_plugins", "a/slow.clap");
  const std::string okPath = f.install("test_plugins", "b/ok.clap");
  Control slowCtl(slowPath), okCtl(okPath);
  ShortCallLimit limit;
  const std::string id = "sorv.test.gain";
  auto slow = clap::Load(slowPath, id, 48000, 512);
  auto ok = clap::Load(okPath, id, 48000, 512);
  ASSERT_TRUE(slow && ok);
  (*ok)->SetParam(1, 0.25);
  std::vector<float> l(64, 1.f), r(64, 1.f);
  {
    testsupport::AudioThreadScope audio;
    (*ok)->ProcessInPlace(l, r);
  }
  const auto before = (*ok)->SaveState();
  ASSERT_TRUE(before && *before);

  // The slow plug-in's editor holds the GUI thread past the limit.
  store(slowCtl->hold_gui, 1);
  std::thread opener([&] { (*slow)->OpenGUI("slow"); });
  ASSERT_TRUE(eventually([&] { return load(slowCtl->in_gui_hold) == 1; }));

  // Meanwhile the other plug-in's calls fail alone, with a reason; what it
  // has (its editor support) it still answers; a load is refused whole.
  const std::string busy = "clap: " + id + " cannot be reached: the plug-in thread is busy";
  const auto refused = (*ok)->SaveState();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, busy);
  EXPECT_EQ(hosttest::loaded((*ok)->LoadState(**before)), busy);
  const auto params = (*ok)->Params();
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error().text, busy);
  EXPECT_TRUE((*ok)->HasGUI());
  const auto another = clap::Load(okPath, id, 48000, 512);
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().text, busy);
  opener.join();  // its caller gave up after the limit
  const auto hung = (*slow)->SaveState();
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text, "clap: " + id + " is not responding");

  // Closed while the thread is still held: its clean-up waits its turn.
  (*ok)->Close();
  store(slowCtl->hold_gui, 0);
  EXPECT_TRUE(eventually([&] { return load(okCtl->entry_deinits) == 1; }));
  EXPECT_EQ(load(okCtl->deactivated), 1);
  EXPECT_EQ(load(okCtl->destroyed), 1);
  EXPECT_EQ(load(okCtl->created), 1);  // the refused load created nothing

  // Once the thread is free, a new instance of it saves what the old one had.
  std::unique_ptr<clap::Instance> again;
  ASSERT_TRUE(eventually([&] {
    if (auto a = clap::Load(okPath, id, 48000, 512)) again = std::move(*a);
    return again != nullptr;
  }));
  ASSERT_EQ(hosttest::loaded(again->LoadState(**before)), "accepted");
  const auto after = again->SaveState();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(**after, **before);

  // The slow plug-in returned: it is closed like any other.
  (*slow)->Close();
  EXPECT_TRUE(eventually([&] { return load(slowCtl->entry_deinits) == 1; }));
}

// A plug-in that hangs on the GUI thread outside any call someone waits for
// (in on_main_thread, a timer tick, an fd handler, work its close queued),
// or inside one, costs the other plug-ins nothing: closing them does not
// wait for the hang; the first call that meets it gives up when it has
// lasted the call limit, and from then on every call answers at once,
// saying the thread is busy (a module load too, never "cannot open"; a scan
// says it could not list everything). Once the plug-in returns, the closes
// queued meanwhile run and everything works again.
TEST(SlowPlugin, AHangAnywhereOnTheGuiThreadCostsTheOthersNothing) {
  constexpr auto kLimit = std::chrono::milliseconds(2000);
  // A call that waited for the hang to run out its limit cannot be this quick.
  constexpr auto kAtOnce = kLimit / 2;
  const std::string id = "sorv.test.gain";
  const std::string busy = "clap: " + id + " cannot be reached: the plug-in thread is busy";
  using Start = std::function<std::thread(clap::Instance&, const Control&)>;
  const struct {
    const char* where;
    std::function<void(tp_control&)> knobs;
    std::function<void(tp_control&, int32_t)> hold;
    std::function<bool(const tp_control&)> holding;
    Start start;  // makes the plug-in reach the hold
  } cases[] = {
      {"on_main_thread",
       [](tp_control& c) { c.callback_from_process = 1; },
       [](tp_control& c, int32_t on) { store(c.hold_callback, on ? TP_HOLD_MAIN : 0); },
       [](const tp_control& c) { return load(c.in_callback_hold) == TP_HOLD_MAIN; },
       [](clap::Instance& inst, const Control&) {
         std::thread([&inst] {
           testsupport::AudioThreadScope audio;
           std::vector<float> l(64), r(64);
           inst.ProcessInPlace(l, r);  // asks for the callback
         }).join();
         return std::thread();
       }},
      {"a timer tick",
       [](tp_control& c) { c.timer_periods[0] = 50; },
       [](tp_control& c, int32_t on) { store(c.hold_callback, on ? TP_HOLD_TIMER : 0); },
       [](const tp_control& c) { return load(c.in_callback_hold) == TP_HOLD_TIMER; },
       [](clap::Instance&, const Control&) { return std::thread(); }},
      {"an fd handler",
       [](tp_control& c) { c.want_fd = 1; },
       [](tp_control& c, int32_t on) { store(c.hold_callback, on ? TP_HOLD_FD : 0); },
       [](const tp_control& c) { return load(c.in_callback_hold) == TP_HOLD_FD; },
       [](clap::Instance&, const Control& ctl) {
         ctl.fn<void()>("tp_poke_fd")();
         return std::thread();
       }},
      {"its own close, queued",
       [](tp_control&) {},
       [](tp_control& c, int32_t on) { store(c.hold_callback, on ? TP_HOLD_DEACTIVATE : 0); },
       [](const tp_control& c) { return load(c.in_callback_hold) == TP_HOLD_DEACTIVATE; },
       [](clap::Instance& inst, const Control&) { return std::thread([&inst] { inst.Close(); }); }},
      {"an editor call someone waits for",
       [](tp_control&) {},
       [](tp_control& c, int32_t on) { store(c.hold_gui, on); },
       [](const tp_control& c) { return load(c.in_gui_hold) == 1; },
       [](clap::Instance& inst, const Control&) { return std::thread([&inst] { inst.OpenGUI("hung"); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Folders f;
    const std::string hungPath = f.install("test_plugins", "a/hung.clap");
    const std::string okPath = f.install("test_plugins", "b/ok.clap");
    const std::string morePath = f.install("test_plugins", "b/more.clap");
    const std::string freshPath = f.install("test_plugins", "b/fresh.clap");  // nobody has it open
    Control hungCtl(hungPath), okCtl(okPath), moreCtl(morePath), freshCtl(freshPath);
    ShortCallLimit limit(kLimit);
    c.knobs(*hungCtl.get());
    auto hung = clap::Load(hungPath, id, 48000, 512);
    ASSERT_TRUE(hung) << hung.error().text;
    std::vector<std::unique_ptr<clap::Instance>> healthy;
    for (const auto& path : {okPath, okPath, morePath}) {
      auto r = clap::Load(path, id, 48000, 512);
      ASSERT_TRUE(r) << r.error().text;
      healthy.push_back(std::move(*r));
    }
    clap::Instance& ok = *healthy.front();
    const auto state = ok.SaveState();
    ASSERT_TRUE(state && *state);

    c.hold(*hungCtl.get(), 1);
    std::thread waiting = c.start(**hung, hungCtl);
    ASSERT_TRUE(eventually([&] { return c.holding(*hungCtl.get()); }));

    // Closing the others, as quitting does, waits for nothing, though the
    // hang has not yet run out its limit.
    EXPECT_LT(hosttest::timed([&] {
                for (size_t i = 1; i < healthy.size(); ++i) {
                  healthy[i]->CloseGUI();
                  healthy[i]->Close();
                }
              }),
              kAtOnce);

    // The first call meets the hang and gives up once it has lasted the limit.
    const auto first = ok.Params();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text, busy);

    const auto text = [](const auto& r) { return r ? std::string("answered") : r.error().text; };
    const struct {
      const char* call;
      std::function<std::string()> answer;
      std::string want;
    } calls[] = {
        {"Params", [&] { return text(ok.Params()); }, busy},
        {"SaveState", [&] { return text(ok.SaveState()); }, busy},
        {"LoadState", [&] { return hosttest::loaded(ok.LoadState(**state)); }, busy},
        {"ParamText", [&] { return ok.ParamText(1, 0.5); }, ""},
        {"OpenGUI", [&] { return std::string(ok.OpenGUI("ok") ? "true" : "false"); }, "true"},
        {"CloseGUI", [&] { return ok.CloseGUI(), std::string(); }, ""},
        {"Load of a module in use", [&] { return text(clap::Load(okPath, id, 48000, 512)); }, busy},
        {"Load of a module nobody has open", [&] { return text(clap::Load(freshPath, id, 48000, 512)); }, busy},
        {"Scan", [&] { return text(clap::Scan()); },
         "clap: the plug-ins could not all be listed: the plug-in thread is busy"},
        {"ResolvePath of a moved plug-in", [&] { return text(clap::ResolvePath("/gone/x.clap", "no.such.id")); },
         "clap: no.such.id cannot be reached: the plug-in thread is busy"},
    };
    for (const auto& call : calls) {
      std::string got;
      EXPECT_LT(hosttest::timed([&] { got = call.answer(); }), kAtOnce) << call.call;
      EXPECT_EQ(got, call.want) << call.call;
    }

    // The plug-in returns: what was queued meanwhile runs, and all works again.
    c.hold(*hungCtl.get(), 0);
    if (waiting.joinable()) waiting.join();
    EXPECT_TRUE(eventually([&] { return load(moreCtl->entry_deinits) == 1 && load(okCtl->destroyed) == 1; }));
    EXPECT_EQ(load(moreCtl->deactivated), 1);
    EXPECT_EQ(load(freshCtl->entry_inits), 0);  // the refused loads never reached it
    EXPECT_EQ(load(okCtl->created), 2);
    EXPECT_TRUE(ok.Params()) << "again";
    auto fresh = clap::Load(freshPath, id, 48000, 512);
    EXPECT_TRUE(fresh) << fresh.error().text;
    const auto all = clap::Scan();
    EXPECT_TRUE(all) << all.error().text;
    (*hung)->Close();
    ok.Close();
    EXPECT_TRUE(eventually([&] { return load(hungCtl->entry_live) == 0 && load(okCtl->entry_live) == 0; }));
    EXPECT_EQ(load(hungCtl->entry_overlaps) + load(okCtl->entry_overlaps), 0);
  }
}

// A module whose entry init runs past the limit is not lost for the
// session: while the init runs, the scan says which module does not respond
// and loads say so (other modules are busy); once the init has returned,
// the next scan lists the module with that very init and loads work.
TEST(SlowPlugin, AnEntryInitThatReturnsLateLeavesAUsableModule) {
  Folders f;
  const std::string latePath = f.install("test_plugins", "a/late.clap");
  const std::string okPath = f.install("test_plugins", "b/ok.clap");
  Control lateCtl(latePath), okCtl(okPath);
  ShortCallLimit limit;
  const std::string id = "sorv.test.gain";
  store(lateCtl->hold_entry_init, 1);

  const auto scanned = clap::Scan();
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().text, "clap: the plug-ins could not all be listed: " + latePath + " is not responding");
  ASSERT_EQ(load(lateCtl->in_entry_init), 1);
  const struct {
    std::string path, want;
  } loads[] = {
      {latePath, "clap: " + id + " is not responding"},
      {okPath, "clap: " + id + " cannot be reached: the plug-in thread is busy"},
  };
  for (const auto& l : loads) {
    const auto r = clap::Load(l.path, id, 48000, 512);
    ASSERT_FALSE(r) << l.path;
    EXPECT_EQ(r.error().text, l.want);
  }

  store(lateCtl->hold_entry_init, 0);
  std::vector<std::string> gains;
  ASSERT_TRUE(eventually([&] {
    const auto s = clap::Scan();
    if (!s) return false;
    gains.clear();
    for (const auto& d : *s) {
      if (d.id == id) gains.push_back(d.path);
    }
    return true;
  }));
  EXPECT_EQ(gains, (std::vector<std::string>{latePath, okPath}));
  EXPECT_EQ(load(lateCtl->entry_inits), 1);  // the late one, not a second
  auto inst = clap::Load(latePath, id, 48000, 512);
  ASSERT_TRUE(inst) << inst.error().text;
  (*inst)->Close();
  EXPECT_EQ(load(lateCtl->entry_overlaps), 0);
  EXPECT_TRUE(eventually([&] { return load(lateCtl->entry_live) == 0; }));
}

}  // namespace
