// In-place radix-2 FFT shared by the analyser, the feedback detector and the
// alignment correlation.
//
// Thread contract: pure function on caller-owned arrays; any thread, no
// allocation, so detection and analysis can run it on preallocated work areas.
#pragma once

#include <span>

namespace dsp {

// Transforms (re, im) in place; both spans have the same power-of-two length.
// Forward uses e^(-i*2*pi/size) twiddles and no scaling; the inverse uses
// e^(+i*2*pi/size) and divides every value by the length. Lengths of 0 or 1
// are left untouched.
void fft(std::span<double> re, std::span<double> im, bool inverse = false) noexcept;

// The alignment measurement's name for the same transform.
inline void alignFFT(std::span<double> re, std::span<double> im, bool inverse) noexcept {
  fft(re, im, inverse);
}

}  // namespace dsp
