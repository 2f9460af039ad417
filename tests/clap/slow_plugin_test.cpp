// One plug-in holding the GUI thread past the call limit must not poison the
// others: only the plug-in whose own call ran past the limit is taken for
// hung; another plug-in's calls refused meanwhile fail alone, saying why
// (never as a refusal or an empty list), and mark nothing.
#include "clap/gui_thread.h"
#include "clap/instance.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

#include <thread>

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

}  // namespace
