// Runs a numpy snippet (Debian's /usr/bin/python3 with python3-numpy) on
// float32 inputs and returns its float64 result: the reference for the
// analyser, the pink noise and the chirp correlation.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace dsp::testref {

// The snippet sees `np`, `inputs` (a list of float32 arrays) and `params`
// (a list of floats) and must set `out`.
std::vector<double> numpy(const std::string& snippet, const std::vector<std::span<const float>>& inputs,
                          const std::vector<double>& params = {});

// The analyser's raw 31 band levels (dB, -90..0) of the newest 4096 frames
// of the mono mix of l and r, computed by numpy at rate fs.
std::vector<double> rtaBands(std::span<const float> l, std::span<const float> r, double fs);

}  // namespace dsp::testref
