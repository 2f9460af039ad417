// Checking an update's minisign signature on a 50 MB file, in both modes:
// prehashed (BLAKE2b-512 streamed) and legacy (Ed25519 over the whole file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/update/minisign.h"
#include "support/minisign_keys.h"

namespace {

// The argument picks the mode: 0 checks the prehashed signature, 1 the legacy one, and the label
// names the mode.
void BM_VerifyMinisign50MB(benchmark::State& state) {
  const bool legacy = state.range(0) != 0;
  // Static, so the key pair is made once and shared by both argument runs; when it could not be
  // made, each run is skipped.
  static testsupport::MinisignPair keys;
  if (!keys.ok) {
    state.SkipWithError("needs minisign");
    return;
  }
  const auto file = keys.dir / "release.bin";
  // The 50 MiB input is written only when absent, as 50 copies of one 1 MiB block of hashed index
  // bytes, so later runs reuse it.
  if (!std::filesystem::exists(file)) {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream f(file, std::ios::binary);
    for (int i = 0; i < 50; ++i) f << block;
  }
  const std::string sig = keys.sign(file, "version:1.50.0 file:release.bin", legacy);
  const auto key = app::parseMinisignKey(keys.publicKey());
  for (auto _ : state) {
    // The last argument, 64ull << 20 = 64 MiB, is above the file's 50 MiB.
    auto r = app::verifyMinisign(file.string(), sig, *key, 64ull << 20);
    if (!r) state.SkipWithError(r.error().text.c_str());
    benchmark::DoNotOptimize(r);
  }
  // Each iteration reads 50 << 20 = 52,428,800 bytes, so the rate is file bytes per second.
  state.SetBytesProcessed(state.iterations() * (50ll << 20));
  state.SetLabel(legacy ? "legacy" : "prehashed");
}
BENCHMARK(BM_VerifyMinisign50MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
