// Parametric filters as presets and the page send them: any JSON that maps
// to a filter must sanitise into a design with finite coefficients.
#include <cstddef>
#include <cstdint>

#include "dsp/peq.h"
#include "dsp/peq_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  dsp::PEQFilter f;
  try {
    f = j.get<dsp::PEQFilter>();
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  for (double fs : {48000.0, 44100.0, 0.0, -1.0}) {
    const dsp::PEQFilter s = dsp::Sanitize(f, fs);
    const double rate = fs > 0 ? fs : 48000;
    if (!dsp::designPEQ(rate, s).finite()) __builtin_trap();
  }
  return 0;
}
