// The arithmetic of the automatic equalisation: averaging the microphone's
// raw analyser readings in power, and the graphic-equaliser gains that make
// the averaged response flat around its mean from 100 Hz to 8 kHz.
//
// Thread contract: plain values; the measurement's own task.
#pragma once

#include <array>
#include <optional>
#include <vector>

namespace app {

inline constexpr int kEQBands = 31;
// A reading whose loudest band is not above this (dB) heard nothing.
inline constexpr double kSilentReadingDB = -85;

// Power sums of the counted readings, band by band.
class BandAverage {
 public:
  // Counts a reading of exactly 31 levels whose loudest band is above
  // kSilentReadingDB; anything else is left out. True when counted.
  bool add(const std::optional<std::vector<double>>& levels);
  int counted() const { return counted_; }
  // Mean power of each band in dB (10·log10(mean + 1e-12)).
  std::array<double, kEQBands> levels() const;

 private:
  std::array<double, kEQBands> sum_{};
  int counted_ = 0;
};

// What the analyser reads of the pink test noise itself, per band, in dB
// relative to an arbitrary constant. Its bands are whole transform bins, so
// some collect more of the noise than a third of an octave holds (up to
// ±0.8 dB between 100 Hz and 8 kHz, more below); the measurement takes this
// off so that it answers the room's response and not the analyser's.
const std::array<double, kEQBands>& pinkNoiseReading();

// Gains for the measured `levels` (the test noise's own reading already
// taken off): reference = mean of bands 7..26 (100 Hz .. 8 kHz); each gain
// is reference − level, limited to −12..+6 dB, 0 for a band more than 25 dB
// below the reference, rounded to 0.1 dB (halves away from zero).
std::vector<double> flatteningGains(const std::array<double, kEQBands>& levels);

}  // namespace app
