// ParsePEQText on arbitrary text: never crashes, and whatever it accepts is
// at most 20 sanitised filters that format and read back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dsp/peq_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = dsp::ParsePEQText(text);
  if (!got) return 0;
  if (got->filters.size() > 20 || got->skipped < 0 || !std::isfinite(got->preampDB)) std::abort();
  for (const auto& f : got->filters)
    if (!f.on || dsp::Sanitize(f, 48000) != f) std::abort();
  const auto again = dsp::ParsePEQText(dsp::FormatPEQText(got->filters, got->preampDB, ""));
  if (!again || again->filters.size() != got->filters.size()) std::abort();
  return 0;
}
