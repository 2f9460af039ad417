#include "clap/instance.h"
#include "clap/scan.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

namespace {

using hosttest::Control;
using hosttest::Folders;
using hosttest::load;
using hosttest::store;

TEST(Load, ErrorsCarryTheirTexts) {
  Folders f;
  const std::string good = f.install("test_plugins", "a/t.clap");
  const std::string noFactory = f.install("nofactory", "a/nf.clap");
  const std::string noEntry = f.install("noentry", "a/ne.clap");
  const std::string outside = f.install("test_plugins", "elsewhere/t.clap");
  const std::string missing = (f.root / "a/missing.clap").string();
  Control ctl(good);
  const struct {
    std::string path, id, want;
  } cases[] = {
      {missing, "sorv.test.gain", "clap: cannot open " + missing},
      {outside, "sorv.test.gain", "clap: cannot open " + outside},
      {noEntry, "sorv.test.gain", "clap: cannot open " + noEntry},
      {noFactory, "sorv.test.gain", "clap: no factory in " + noFactory},
      {good, "no.such.id", "clap: create failed for no.such.id"},
      {good, "sorv.test.nocreate", "clap: create failed for sorv.test.nocreate"},
      {good, "sorv.test.noinit", "clap: create failed for sorv.test.noinit"},
      {good, "sorv.test.noactivate", "clap: activate failed"},
      {good, "sorv.test.nostart", "clap: start_processing failed"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    auto r = clap::Load(c.path, c.id, 48000, 8192);
    ASSERT_FALSE(r) << c.path << " " << c.id;
    EXPECT_EQ(r.error().text, c.want);
  }
  testing::internal::GetCapturedStderr();
  // Every failure undid what it built: created plug-ins destroyed, the
  // activated one deactivated, the module's entry released again.
  EXPECT_EQ(load(ctl->created), load(ctl->destroyed));
  EXPECT_EQ(load(ctl->activated), 1);
  EXPECT_EQ(load(ctl->deactivated), 1);
  EXPECT_EQ(load(ctl->entry_inits), load(ctl->entry_deinits));
}

TEST(Load, ActivatesForOneToMaxFramesAndStarts) {
  Folders f;
  const std::string path = f.install("test_plugins", "b/t.clap");
  Control ctl(path);
  auto inst = clap::Load(path, "sorv.test.gain", 44100, 8192);
  ASSERT_TRUE(inst) << inst.error().text;
  EXPECT_TRUE((*inst)->active());
  EXPECT_EQ(load(ctl->sample_rate), 44100.0);
  EXPECT_EQ(load(ctl->min_frames), 1u);
  EXPECT_EQ(load(ctl->max_frames), 8192u);
  EXPECT_EQ(load(ctl->started), 1);
  EXPECT_EQ(load(ctl->started_thread_is_gui), 0);  // start runs on the caller,
  EXPECT_EQ(load(ctl->start_audio_flag), 1);       // which holds the audio role
  EXPECT_EQ(load(ctl->init_on_main), 1);           // init on the GUI thread
  EXPECT_EQ(load(ctl->init_on_audio), 0);
}

// A plug-in stuck in a GUI-thread call answers "not responding" after the
// call limit instead of holding its caller (and whatever locks it holds);
// while it stays stuck other plug-in loads are refused at once as busy
// instead of queueing; once it returns, plug-ins load again, and the stuck
// instance was never freed.
TEST(Load, AHungPlugInReleasesItsCallerAndIsLeftInMemory) {
  Folders f;
  const std::string path = f.install("test_plugins", "a/t.clap");
  Control ctl(path);
  clap::GuiThread::setCallLimit(std::chrono::milliseconds(300));
  store(ctl->hold_activate, 1);
  auto hung = clap::Load(path, "sorv.test.gain", 48000, 512);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text, "clap: sorv.test.gain is not responding");
  auto meanwhile = clap::Load(path, "sorv.test.noop", 48000, 512);
  ASSERT_FALSE(meanwhile);
  EXPECT_EQ(meanwhile.error().text,
            "clap: sorv.test.noop cannot be reached: the plug-in thread is busy");

  store(ctl->hold_activate, 0);
  clap::GuiThread::setCallLimit(clap::GuiThread::kCallLimit);
  std::unique_ptr<clap::Instance> again;
  ASSERT_TRUE(hosttest::eventually([&] {
    if (auto r = clap::Load(path, "sorv.test.gain", 48000, 512)) again = std::move(*r);
    return again != nullptr;
  }));
  again->Close();
  EXPECT_EQ(load(ctl->destroyed), 1);  // only the second instance
}

TEST(Close, StopsDeactivatesDestroysOnceAndLeavesNoOps) {
  Folders f;
  const std::string path = f.install("test_plugins", "a/t.clap");
  Control ctl(path);
  auto r = clap::Load(path, "sorv.test.gain", 48000, 8192);
  ASSERT_TRUE(r);
  auto& inst = *r;
  inst->Close();
  inst->Close();
  EXPECT_FALSE(inst->active());
  EXPECT_EQ(load(ctl->stopped), 1);
  EXPECT_EQ(load(ctl->stop_audio_flag), 1);
  EXPECT_EQ(load(ctl->deactivated), 1);
  EXPECT_EQ(load(ctl->destroyed), 1);
  EXPECT_EQ(load(ctl->entry_deinits), 1);

  // Every operation of a closed instance answers the empty result.
  float l[4] = {1, 1, 1, 1}, rr[4] = {1, 1, 1, 1};
  inst->SetParam(1, 0.5);
  {
    testsupport::AudioThreadScope audio;
    inst->ProcessInPlace(l, rr);
  }
  EXPECT_EQ(l[0], 1.0f);
  EXPECT_EQ(load(ctl->process_calls), 0u);
  EXPECT_EQ(inst->Params().value(), std::nullopt);
  EXPECT_EQ(inst->ParamText(1, 0.5), "");
  EXPECT_EQ(inst->SaveState().value(), std::nullopt);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(hosttest::loaded(inst->LoadState(bytes)), "refused");
  EXPECT_FALSE(inst->HasGUI());
  EXPECT_FALSE(inst->OpenGUI("x"));
  inst->CloseGUI();
}

// Linking a build into a plug-in folder is a common habit: a module the scan
// finds through a link loads, runs and saves like any other, by whichever
// link reaches it (the scan lists the one real module once, by the first);
// the link target's own folder stays outside, also when reached by climbing
// out of a linked folder.
TEST(Load, ModulesLinkedIntoASearchFolderLoadTheirTargetFolderDoesNot) {
  Folders f;
  const std::string target = f.install("test_plugins", "build/out/t.clap");
  hosttest::fs::create_symlink(target, f.root / "a/linked.clap");
  hosttest::fs::create_directory_symlink(f.root / "build", f.root / "b/builds");
  Control ctl(target);
  const std::string linked = (f.root / "a/linked.clap").string();
  const std::string viaFolder = (f.root / "b/builds/out/t.clap").string();
  std::vector<std::string> listed;
  const auto scanned = clap::Scan();
  for (const auto& d : scanned.value()) {
    if (d.id == "sorv.test.gain") listed.push_back(d.path);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{linked}));
  for (const auto& path : {linked, viaFolder}) {
    auto r = clap::Load(path, "sorv.test.gain", 48000, 512);
    ASSERT_TRUE(r) << r.error().text;
    (*r)->SetParam(1, 0.5);
    std::vector<float> l(16, 1.f), rr(16, 1.f);
    {
      testsupport::AudioThreadScope audio;
      (*r)->ProcessInPlace(l, rr);
    }
    EXPECT_FLOAT_EQ(l[0], 0.5f) << path;
    const auto state = (*r)->SaveState();
    EXPECT_TRUE(state && *state) << path;
    EXPECT_EQ(clap::ResolvePath(path, "sorv.test.gain").value_or(""), path);
  }
  const std::string climbed = (f.root / "b/builds/../build/out/t.clap").string();
  for (const auto& outside : {target, climbed}) {
    auto r = clap::Load(outside, "sorv.test.gain", 48000, 512);
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error().text, "clap: cannot open " + outside);
    EXPECT_EQ(clap::ResolvePath(outside, "sorv.test.gain").value_or(""), linked);  // found by id instead
  }
}

size_t scannedBelow(const hosttest::fs::path& root) {
  size_t n = 0;
  const auto scanned = clap::Scan();
  for (const auto& d : scanned.value()) n += d.path.starts_with(root.string()) ? 1 : 0;
  return n;
}

TEST(ModuleCache, OneEntryInitPerRealPathWhileInstancesLive) {
  Folders f;
  const std::string path = f.install("test_plugins", "a/t.clap");
  Control ctl(path);
  auto one = clap::Load(path, "sorv.test.gain", 48000, 512);
  auto two = clap::Load(f.root.string() + "/a/../a/t.clap", "sorv.test.noop", 48000, 512);
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  // A scan while instances live shares their module instead of ending it.
  EXPECT_EQ(scannedBelow(f.root), 7u);
  EXPECT_EQ(load(ctl->entry_inits), 1);
  EXPECT_EQ(load(ctl->entry_deinits), 0);
  (*one)->Close();
  EXPECT_EQ(load(ctl->entry_deinits), 0);
  (*two)->Close();
  EXPECT_EQ(load(ctl->entry_deinits), 1);
  // A later scan initialises it afresh.
  EXPECT_EQ(scannedBelow(f.root), 7u);
  EXPECT_EQ(load(ctl->entry_inits), 2);
  EXPECT_EQ(load(ctl->entry_deinits), 2);
}

}  // namespace
