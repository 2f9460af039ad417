// One stereo second-order section: the filter primitive of every equaliser,
// the crossover, the loudness weighting and the feedback notches.
//
// Coefficients (already divided by a0) and state are doubles; samples are
// floats, widened for filtering and narrowed on store. The two channels share
// the coefficients and keep separate state. The zero value outputs silence.
//
// Thread contract: not synchronised. A section belongs to one owner; its
// owner's audio thread runs ProcessStereo. Blocks that are configured while
// audio runs keep their sections on the audio side and hand new coefficients
// over with dsp::Handover (handover.h), never by writing a running section.
#pragma once

#include <span>

#include "dsp/biquad_coefs.h"

namespace dsp {

struct Biquad {
  BiquadCoefs c;
  double z1l = 0, z2l = 0;  // left state
  double z1r = 0, z2r = 0;  // right state

  // Clears the state; coefficients untouched.
  void Reset() noexcept { z1l = z2l = z1r = z2r = 0; }
  // Pass-through coefficients; state untouched.
  void SetIdentity() noexcept { c = BiquadCoefs::identity(); }

  // Designs write only the coefficients (state untouched, so a section
  // redesigned while it runs continues from its state). A design that is not
  // finite keeps the old coefficients: DesignPeaking at 0 Hz or at Nyquist,
  // any design at rate 0 or for a frequency that is not a number. A finite
  // one replaces them, degenerate or not: a low- or high-pass or a shelf at
  // 0 Hz or at Nyquist (a low-pass at Nyquist passes everything, a high-pass
  // there silences).
  void DesignPeaking(double fs, double f, double gainDB, double bwOctaves) noexcept {
    c.update(designPeaking(fs, f, gainDB, bwOctaves));
  }
  void DesignLowShelf(double fs, double f, double gainDB) noexcept {
    c.update(designLowShelf(fs, f, gainDB));
  }
  void DesignHighShelf(double fs, double f, double gainDB) noexcept {
    c.update(designHighShelf(fs, f, gainDB));
  }
  void DesignLowpass(double fs, double f, double q) noexcept { c.update(designLowpass(fs, f, q)); }
  void DesignHighpass(double fs, double f, double q) noexcept {
    c.update(designHighpass(fs, f, q));
  }

  // Filters both lists in place (transposed direct form II), each over its
  // own length. A non-finite input sample (from a misbehaving plug-in, say)
  // passes through, but the state it leaves is cleared at the end of the
  // call, so that one bad period does not silence the section for good.
  void ProcessStereo(std::span<float> left, std::span<float> right) noexcept;
  void clearNonFiniteState() noexcept;
};

// Runs the sections in order over both lists, in place: the same result,
// bit for bit, as ProcessStereo on each in turn, but up to 13 sections per
// pass, each a sample behind the one before, so that their recursions
// overlap. Allocates nothing (a few KiB of stack).
void ProcessCascade(std::span<Biquad* const> sections, std::span<float> left,
                    std::span<float> right) noexcept;

// Sections run in AVX vectors where the processor has them (the default),
// otherwise in SSE2 ones; both give the same output. Tests and benchmarks
// switch to compare the two; returns whether wide vectors are now on.
bool UseWideVectors(bool on) noexcept;

}  // namespace dsp
