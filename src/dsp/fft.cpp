/*
 * Runs an iterative radix-2 transform: a bit-reversal permutation, then one butterfly pass per
 * doubling of size from 2 to n. Each pass advances its twiddle by multiplying with a fixed
 * rotation instead of calling cos and sin per element.
 */
#include "dsp/fft.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace dsp {

void fft(std::span<double> re, std::span<double> im, bool inverse) noexcept {
  const std::size_t n = re.size();
  // Mismatched spans are left unchanged.
  if (n <= 1 || im.size() != n) return;

  // j holds i bit-reversed. For n = 8, i=1 gives j=4 and i=3 gives j=6. Swapping only when i < j
  // exchanges each pair once.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }

  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t size = 2; size <= n; size <<= 1) {
    // The angle is sign * 2π / size; only the sign differs between forward and inverse.
    const double theta = sign * 6.283185307179586 / static_cast<double>(size);
    const double stepRe = std::cos(theta), stepIm = std::sin(theta);
    const std::size_t half = size / 2;
    for (std::size_t start = 0; start < n; start += size) {
      double wRe = 1.0, wIm = 0.0;
      for (std::size_t a = start; a < start + half; ++a) {
        const std::size_t b = a + half;
        const double tRe = wRe * re[b] - wIm * im[b];
        const double tIm = wRe * im[b] + wIm * re[b];
        re[b] = re[a] - tRe;
        im[b] = im[a] - tIm;
        re[a] += tRe;
        im[a] += tIm;
        // w is rotated by one step per butterfly, so rounding accumulates over at most half a
        // block.
        const double nRe = wRe * stepRe - wIm * stepIm;
        wIm = wRe * stepIm + wIm * stepRe;
        wRe = nRe;
      }
    }
  }

  if (inverse) {
    // The inverse divides by n so that a forward then an inverse transform returns the input.
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

}  // namespace dsp
