// Importing and exporting equaliser settings as text files in the formats
// room-measurement tools and other equalisers read, and the parametric
// equaliser's response curve for the page.
#include <filesystem>

#include <fmt/format.h>

#include "app/app.h"
#include "app/files/eq_files.h"
#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "dsp/band_freqs.h"
#include "dsp/geq_file.h"
#include "dsp/peq.h"
#include "dsp/peq_text.h"
#include "engine/engine.h"

namespace app {

namespace {

// Equaliser files are a few kilobytes; measured curves a few hundred.
constexpr std::size_t kMaxEQFileBytes = 4u << 20;

// Keeps only the last path component, so messages and return values name the file without its
// folder; for example "/a/b/eq.txt" becomes "eq.txt".
std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Replaces space, slash, backslash and colon one for one with a hyphen, so the length never
// changes and every other character, dots included, stays; for example "Vocal mic: A/B" becomes
// "Vocal-mic--A-B". Both exports use it to build their default file names.
std::string sanitisedEQName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == ' ' || c == '/' || c == '\\' || c == ':') c = '-';
  }
  return out;
}

// The band count is checked before any dialog opens. A cancelled dialog gives an empty path, which
// is answered with an empty optional rather than an error.
base::Result<std::optional<EQImport>> App::ImportEQFile(std::int64_t bands) {
  if (bands != 11 && bands != 31) return base::Error{"import: only 11- and 31-band EQs"};
  auto path = fileDialog({.title = "Import EQ", .filterName = "EQ text (*.txt;*.csv)", .filterPattern = "*.txt;*.csv"},
                         false);
  if (!path) return path.error();
  if (path->empty()) return std::optional<EQImport>();
  auto text = base::readRegularFile(*path, kMaxEQFileBytes);
  if (!text) return text.error();
  auto curve = dsp::ParseGraphicEQ(*text);
  // Parse errors carry the file's name so the page can say which file failed.
  if (!curve) return base::Error{baseName(*path) + ": " + curve.error().text};
  // The file's curve can hold any number of points. MapGains maps its gains onto the centre
  // frequencies for 11 or 31 bands, and the third field reports how many points the file held.
  const auto freqs = dsp::BandFreqs(static_cast<int>(bands));
  return std::optional(EQImport{baseName(*path), dsp::MapGains(curve->freqs, curve->gains, freqs),
                                static_cast<std::int64_t>(curve->freqs.size())});
}

base::Result<std::string> App::ExportEQFile(const std::string& name, std::int64_t bands,
                                            const std::vector<double>& gains) {
  // This is the same 11-or-31 rule as the import, checked before the save dialog opens.
  if (bands != 11 && bands != 31) return base::Error{"export: only 11- and 31-band EQs"};
  auto path = fileDialog({.title = "Export EQ",
                          .filterName = "Equalizer APO GraphicEQ / text (*.txt)",
                          .filterPattern = "*.txt",
                          .defaultName = fmt::format("Sorvane-X-{}-{}band-EQ.txt", sanitisedEQName(name), bands),
                          .extension = ".txt",
                          .addExtension = AddExtension::WhenNone},
                         true);
  // The dialog's result is passed on unchanged: its error stays an error, and its empty path (the
  // dialog was cancelled) is a success with an empty name.
  if (!path || path->empty()) return path;
  const auto freqs = dsp::BandFreqs(static_cast<int>(bands));
  // The header line records the program version, the preset name and the band count.
  const std::string comment = fmt::format("Sorvane X {} – {} – {}-band EQ (Equalizer APO GraphicEQ format)",
                                          GetCurrentVersion(), name, bands);
  // If the write fails, only its error is returned.
  if (auto w = base::replaceUserFile(*path, dsp::FormatGraphicEQ(freqs, gains, comment), 0644); !w) {
    return w.error();
  }
  // On success the caller gets the file's name, not its full path.
  return baseName(*path);
}

// Unlike the graphic import, this has no band count to check; the parser's filters, preamp and
// skipped count are passed through as they are.
base::Result<std::optional<PEQImport>> App::ImportPEQFile() {
  auto path = fileDialog({.title = "REW / Equalizer APO filter file",
                          .filterName = "Filter settings (*.txt;*.cfg)",
                          .filterPattern = "*.txt;*.cfg"},
                         false);
  if (!path) return path.error();
  if (path->empty()) return std::optional<PEQImport>();
  auto text = base::readRegularFile(*path, kMaxEQFileBytes);
  if (!text) return text.error();
  auto peq = dsp::ParsePEQText(*text);
  if (!peq) return base::Error{baseName(*path) + ": " + peq.error().text};
  return std::optional(PEQImport{baseName(*path), std::move(peq->filters), peq->preampDB, peq->skipped});
}

base::Result<std::string> App::ExportPEQFile(const std::vector<dsp::PEQFilter>& filters, double preampDB,
                                             const std::string& name) {
  auto path = fileDialog({.title = "Export parametric EQ",
                          .filterName = "Equalizer APO / text (*.txt)",
                          .filterPattern = "*.txt",
                          .defaultName = "Sorvane-" + sanitisedEQName(name) + "-PEQ.txt",
                          .extension = ".txt",
                          .addExtension = AddExtension::WhenNone},
                         true);
  // Cancel and dialog errors are handled as in ExportEQFile.
  if (!path || path->empty()) return path;
  const std::string comment =
      fmt::format("Sorvane X {} – {} – parametric EQ (Equalizer APO format)", GetCurrentVersion(), name);
  if (auto w = base::replaceUserFile(*path, dsp::FormatPEQText(filters, preampDB, comment), 0644); !w) {
    return w.error();
  }
  return baseName(*path);
}

// Builds a fresh PEQ for each call, so the response curve never touches the running engine's
// filters. The result has one value per requested frequency, in the same order.
std::vector<double> App::PEQResponse(const std::vector<dsp::PEQFilter>& filters, double preampDB,
                                     const std::vector<double>& freqs) {
  double rate = 48000;
  // If there is no engine or its rate is not positive, the curve is computed at 48000 Hz.
  if (auto e = engine.load(); e && e->sampleRate > 0) rate = static_cast<double>(e->sampleRate);
  dsp::PEQ peq(rate);
  peq.Configure(filters, preampDB);
  std::vector<double> out;
  out.reserve(freqs.size());
  // Each dB value passes through base::finiteOr0 before it goes to the page.
  for (double f : freqs) out.push_back(base::finiteOr0(peq.ResponseDB(f)));
  return out;
}

}  // namespace app
