// Band centre frequencies of the graphic equaliser: octaves from 32 Hz to
// 20 kHz (11 bands) and the ISO third-octave centres from 20 Hz to 20 kHz
// (31 bands). The analyser, the equaliser files, the microphone calibration
// and the impulse-response export use the same tables.
//
// Thread contract: constant tables, readable from any thread (audio threads
// included). BandFreqs allocates and is for control threads only.
#pragma once

#include <array>
#include <vector>

namespace dsp {

inline constexpr std::array<double, 11> kBandFreqs11 = {
    32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 20000};

inline constexpr std::array<double, 31> kBandFreqs31 = {
    20,   25,   31.5, 40,   50,   63,    80,    100,   125,   160,   200,
    250,  315,  400,  500,  630,  800,   1000,  1250,  1600,  2000,  2500,
    3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// A new list of band frequencies: the 31 bands when n is 31, the 11 bands for
// any other n.
inline std::vector<double> BandFreqs(int n) {
  if (n == 31) return {kBandFreqs31.begin(), kBandFreqs31.end()};
  return {kBandFreqs11.begin(), kBandFreqs11.end()};
}

}  // namespace dsp
