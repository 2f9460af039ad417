// Impulse responses from sox and ffmpeg, the references the filter tests
// compare against. Both tools run at test time on a raw 64-bit float impulse.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dsp::testref {

// Response of a sox effect chain (e.g. "equalizer 1000 1o 6") to a unit
// impulse, n samples at rate fs. sox works in 32-bit integers, so the impulse
// is scaled down on the way in and back up on the way out.
std::vector<double> soxImpulse(const std::string& effects, double fs, std::size_t n);

// Response of an ffmpeg audio filter graph (e.g. "lowpass=f=1000:precision=f64")
// to a unit impulse, n samples at rate fs, in 64-bit floats throughout.
std::vector<double> ffmpegImpulse(const std::string& filters, double fs, std::size_t n);

// A number as text that reads back exactly.
std::string num(double v);

}  // namespace dsp::testref
