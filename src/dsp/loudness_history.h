// Gated statistics over a loudness meter's measurement: integrated loudness
// (BS.1770 gating over the 400 ms block powers) and loudness range (EBU Tech
// 3342 over the 3 s block powers).
//
// Values are counted in two fixed histograms of 0.02 LU bins from the
// -70 LUFS absolute gate up, so a meter's storage is the same after a minute
// and after a week (80 KB, taken at construction) and every value of a long
// measurement counts. The sums of the powers above the absolute gate, which
// set the relative gates, are exact; the gated values take each value at its
// bin's centre (0.01 LU at most, below the 0.1 LU shown).
//
// Thread contract: reader-side state of one meter, used under the meter's
// reader lock; never touched by an audio thread. Values are mean squares
// (power), not LUFS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dsp {

class LoudnessHistory {
 public:
  LoudnessHistory();

  void Clear();
  void AddMomentary(double power);
  void AddShortTerm(std::span<const double> powers);

  // LUFS; -120 without a gated value.
  double Integrated() const;
  // LU; 0 with fewer than 10 gated values.
  double Range() const;

 private:
  // The values above the absolute gate: a count per bin, their exact sum and
  // count, and the end of the used bins (scans stop there).
  struct Counts {
    std::vector<std::uint32_t> bins;
    std::size_t top = 0;
    double aboveSum = 0;
    std::uint64_t aboveCount = 0;

    void add(double power);
    void clear();
  };

  Counts momentary_;
  Counts shortTerm_;
};

}  // namespace dsp
