// ParseGraphicEQ on arbitrary text: never crashes, and whatever it accepts
// is a valid curve that formats and maps.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dsp/band_freqs.h"
#include "dsp/geq_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = dsp::ParseGraphicEQ(text);
  if (!got) return 0;
  const auto& f = got->freqs;
  const auto& g = got->gains;
  // Two points are needed before equal frequencies collapse, so one may remain.
  if (f.empty() || f.size() != g.size()) std::abort();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (!(f[i] >= 10 && f[i] <= 40000) || !std::isfinite(g[i])) std::abort();
    if (i > 0 && !(f[i - 1] < f[i])) std::abort();
  }
  for (double v : dsp::MapGains(f, g, dsp::kBandFreqs31))
    if (!(v >= -12 && v <= 12)) std::abort();
  if (f.size() >= 2 && !dsp::ParseGraphicEQ(dsp::FormatGraphicEQ(f, g, ""))) std::abort();
  return 0;
}
