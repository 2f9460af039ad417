// Cost of running plug-ins on the audio thread, and of handing work to the
// plug-in GUI thread.
#include "clap/chain.h"
#include "clap/gui_thread.h"
#include "clap/instance.h"
#include "../test_plugin.h"

#include "base/rt.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 512;

// The test plug-in module's folder as the only search folder.
std::unique_ptr<clap::Instance> loadNoop() {
  static const bool pathSet = [] {
    ::setenv("CLAP_PATH", fs::path(benchsupport::testPlugin()).parent_path().c_str(), 1);
    return true;
  }();
  (void)pathSet;
  auto r = clap::Load(benchsupport::testPlugin(), "sorv.test.noop", 48000, 8192);
  return r ? std::move(*r) : nullptr;
}

// ns per ProcessInPlace of a 512-frame block with n parameter events waiting.
void BM_ProcessInPlace(benchmark::State& state) {
  auto inst = loadNoop();
  if (!inst) return state.SkipWithError("cannot load the no-op plug-in");
  const auto events = static_cast<std::uint32_t>(state.range(0));
  std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
  for (auto _ : state) {
    for (std::uint32_t id = 0; id < events; ++id) inst->SetParam(id, 0.5);
    base::RoleScope audio(base::ThreadRole::Audio);  // the rest of the iteration
    const auto t0 = std::chrono::steady_clock::now();
    inst->ProcessInPlace(l, r);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_ProcessInPlace)->Arg(0)->Arg(1)->Arg(64)->UseManualTime();

// A chain of 8 no-op plug-ins on one 512-frame block, no events.
void BM_ChainOf8(benchmark::State& state) {
  clap::Chain chain;
  for (int i = 0; i < 8; ++i) {
    auto inst = loadNoop();
    if (!inst) return state.SkipWithError("cannot load the no-op plug-in");
    if (!chain.put(i, std::move(inst))) return state.SkipWithError("cannot fill the chain");
  }
  std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
  base::RoleScope audio(base::ThreadRole::Audio);
  for (auto _ : state) {
    chain.process(l, r);
    benchmark::DoNotOptimize(l.data());
  }
}
BENCHMARK(BM_ChainOf8);

// SetParam alone (control side): build and publish a new pending list.
void BM_SetParam(benchmark::State& state) {
  auto inst = loadNoop();
  if (!inst) return state.SkipWithError("cannot load the no-op plug-in");
  std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
  std::uint32_t id = 0;
  for (auto _ : state) {
    inst->SetParam(id++ % 64, 0.5);
    if (id % 64 == 0) {
      base::RoleScope audio(base::ThreadRole::Audio);
      inst->ProcessInPlace(l, r);
    }
  }
}
BENCHMARK(BM_SetParam);

// Round trip of a synchronous call into the GUI thread from another thread.
void BM_GuiThreadCall(benchmark::State& state) {
  auto* gui = clap::GuiThread::get();
  int n = 0;
  for (auto _ : state) gui->call([&] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_GuiThreadCall);

}  // namespace
