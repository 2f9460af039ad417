// Exporting the 31-band graphic equaliser as a speaker-correction impulse
// response, optionally merged into a cabinet response the user picks. Runs
// on the page call's own task; needs no engine and holds no lock.
#include <filesystem>

#include "app/app.h"
#include "app/measure/ir_export.h"
#include "app/measure/wav_mono.h"

namespace app {

namespace {

FileDialog wavDialog(std::string title, std::string defaultName = {}) {
  return {.title = std::move(title),
          .filterName = "WAV (*.wav)",
          .filterPattern = "*.wav",
          .defaultName = std::move(defaultName),
          .extension = ".wav",
          .addExtension = AddExtension::WhenOther};
}

}  // namespace

base::Result<std::string> App::ExportIR(const std::vector<double>& gains, std::int64_t sampleRate,
                                        std::int64_t taps, bool withCabinet) {
  int rate = irRate(sampleRate);
  const int n = irTaps(taps);
  std::vector<float> cabinet;
  std::string cabinetName;
  if (withCabinet) {
    auto path = fileDialog(wavDialog("Cab IR (WAV)"), false);
    if (!path || path->empty()) return std::string();
    auto wav = readWavMono(*path);
    if (!wav) return wav.error();
    cabinet = std::move(wav->samples);
    rate = wav->rate;
    cabinetName = std::filesystem::path(*path).stem().string();
  }
  std::vector<float> ir = eqImpulseResponse(gains, rate, n);
  if (withCabinet) ir = convolveTrim(cabinet, ir, std::max(cabinet.size(), ir.size()));
  limitPeak(ir);
  auto path = fileDialog(wavDialog("Export IR", irFileName(rate, cabinetName)), true);
  if (!path || path->empty()) return std::string();
  if (auto w = writeWav24Mono(*path, ir, rate); !w) return w.error();
  return path;
}

}  // namespace app
