// The developer self-tests' runs (ops_self_tests.cpp): a thread each, and the
// plug-in the GUI self-test leaves open.
//
// Thread contract: the runs start during start-up; stop from shut-down only.
#pragma once

#include <memory>
#include <thread>
#include <vector>

namespace clap {
class Instance;
}  // namespace clap

namespace app {

struct SelfTestRuns {
  std::shared_ptr<clap::Instance> guiInst;  // never closed: its editor stays open
  std::vector<std::jthread> threads;

  // Stops each run in the order started and waits for it.
  void stop() { threads.clear(); }
};

}  // namespace app
