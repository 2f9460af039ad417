// Gated statistics over a loudness meter's history: integrated loudness
// (BS.1770 gating over the 400 ms block powers) and loudness range (EBU Tech
// 3342 over the 3 s block powers).
//
// Thread contract: reader-side state of one meter, used under the meter's
// reader lock; never touched by an audio thread. Values are mean squares
// (power), not LUFS, kept in single precision (1e-6 dB), so a ten-hour
// history takes about 4 MB; storage grows with the measured time.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace dsp {

class LoudnessHistory {
 public:
  // Each history holds at most this many values; when full, it keeps every
  // other value (positions 0, 2, 4, ...) so ten hours and more stay bounded.
  static constexpr std::size_t kCap = 360000;

  void Clear();
  void AddMomentary(double power);
  void AddShortTerm(std::span<const double> powers);

  std::size_t momentaryCount() const { return momentary_.size(); }

  // LUFS; -120 without a gated value.
  double Integrated() const;
  // LU; 0 with fewer than 10 gated values.
  double Range() const;

 private:
  std::vector<float> momentary_;  // chronological
  double momAboveSum_ = 0;         // powers above the absolute gate
  std::size_t momAboveCount_ = 0;

  std::vector<float> shortTerm_;  // chronological, for halving
  std::vector<float> stSorted_;   // the same values, ascending
  double stAboveSum_ = 0;
  std::size_t stAboveCount_ = 0;
};

}  // namespace dsp
