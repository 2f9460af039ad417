// Benchmarks that talk to a server over a LAN of their own: a fresh
// namespace pair (root only) with the benchmark's thread in side A, where
// the server it starts then listens; peers run on side B.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "support/netns.h"

// Runs `run(ns)` with the calling thread in side A of a fresh pair; skips the
// benchmark with the reason when the pair cannot be made.
template <class Run>
void benchInNetns(benchmark::State& state, Run run) {
  std::string why;
  auto ns = testsupport::NetnsPair::make(&why);
  if (!ns) return state.SkipWithError(why.c_str());
  testsupport::NetnsPair::Enter in(*ns, testsupport::NetnsPair::A);
  if (!in.ok()) return state.SkipWithError("could not enter the namespace");
  run(*ns);
}
