// Turning the 31-band graphic equaliser's curve into a loudspeaker-correction
// impulse response, optionally convolved with a cabinet response.
//
// Thread contract: pure functions for control threads (they allocate).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace app {

// Peak level an exported response is brought down to when it is louder.
inline constexpr float kIRPeak = 0.891f;

// Sample rate and length as the page may choose them: 44100, 48000 or 96000
// Hz (else 48000) and 1024, 2048, 4096 or 8192 taps (else 2048).
int irRate(std::int64_t rate);
int irTaps(std::int64_t taps);

// The equaliser's response: 31-band mode at `rate`, `taps` samples, faded
// out over the last tenth.
std::vector<float> eqImpulseResponse(std::span<const double> gains, int rate, int taps);

// Full linear convolution of a and b (double products), the first
// min(n, len(a) + len(b) - 1) values, the last tenth faded out with a
// half cosine.
std::vector<float> convolveTrim(std::span<const float> a, std::span<const float> b, std::size_t n);

// Scales the response down so its largest magnitude is kIRPeak; a quieter
// one stays as it is.
void limitPeak(std::span<float> ir);

// "SOV-speaker-correction-48k.wav" ("44k1" at 44100 Hz), or with a cabinet
// "<cabinet>+SOV-correction.wav".
std::string irFileName(int rate, const std::string& cabinet);

}  // namespace app
