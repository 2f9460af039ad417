// A module's entry init and deinit strictly alternate while one thread
// removes the slot that holds the last instance of it and another scans it.
#include "clap/chain.h"
#include "clap/scan.h"

#include "plugin_fixture.h"

#include <atomic>
#include <thread>

namespace {

using hosttest::Control;
using hosttest::eventually;
using hosttest::Folders;
using hosttest::load;

TEST(ModuleRace, InitAndDeinitNeverOverlapWhenASlotGoesDuringAScan) {
  Folders f;
  const std::string path = f.install("test_plugins", "a/t.clap");
  // Scanned just before it: their opens and closes keep the module cache
  // busy at the moments the slot's module is released.
  f.install("test_plugins", "a/r.clap");
  f.install("test_plugins", "a/s.clap");
  Control ctl(path);
  clap::Chain chain;
  std::atomic<bool> stop{false};
  std::thread scanner([&] {
    while (!stop.load()) (void)clap::ScanFolders({(f.root / "a").string()});
  });
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    auto inst = clap::Load(path, "sorv.test.noop", 48000, 64);
    ASSERT_TRUE(inst) << inst.error().text;
    ASSERT_TRUE(chain.put(0, std::move(*inst)));
    ASSERT_TRUE(chain.remove(0));  // the last holder: closes it and releases the module
  }
  stop = true;
  scanner.join();
  EXPECT_EQ(load(ctl->entry_overlaps), 0);
  EXPECT_GT(load(ctl->entry_inits), 1);
  EXPECT_TRUE(eventually([&] { return load(ctl->entry_live) == 0; }));
  EXPECT_EQ(load(ctl->entry_inits), load(ctl->entry_deinits));
}

}  // namespace
