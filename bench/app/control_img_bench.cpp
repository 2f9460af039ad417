/*
 * Times rendering one meter PNG per call for three shape arguments, and for a long non-ASCII name
 * on a muted, silent strip.
 */
#include "app/control/control_img_render.h"

#include <benchmark/benchmark.h>

namespace {

// One meter image per request, the way the remote-control route renders it.
void BM_RenderMeterPNG(benchmark::State& state, const char* shape) {
  double level = -40;
  for (auto _ : state) {
    auto png = app::renderMeterPNG(shape, "Spotify", -3.5, false, level, -2);
    benchmark::DoNotOptimize(png);
    // Steps 0.7 from -40 and wraps to -40 once above -3, so each call draws a different meter
    // height.
    level = level > -3 ? -40 : level + 0.7;
  }
}
BENCHMARK_CAPTURE(BM_RenderMeterPNG, button, "")->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderMeterPNG, strip, "strip");
BENCHMARK_CAPTURE(BM_RenderMeterPNG, mute, "mute");

void BM_RenderMeterPNGLongName(benchmark::State& state) {
  for (auto _ : state) {
    auto png = app::renderMeterPNG("", "Mikrofon Küche links hinten am Fenster", -12, true, -120, -20);
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_RenderMeterPNGLongName);

}  // namespace
