/*
 * Measures stereo loudness on the audio thread and hands the results to reader threads through a
 * fixed log of atomic entries. Push sanitises each period in 256-frame chunks and feeds the
 * true-peak detector and the K-weighted energy sums. finishBlock closes each block of blockN_
 * frames: it writes the momentary and short-term mean squares, the peak and the frame count into
 * the next log entry, then publishes the new count with a release store. Reading, under the reader
 * lock, copies the entries it has not seen into the gated history and reports the newest entry.
 * Reset only bumps a counter; the next Push clears the audio state and stores a mark tying that
 * request to a log position, and Reading restarts its history when the mark changes.
 */
#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsp {

namespace {

// The low 48 bits of resetMark_ hold a log position; the top 16 bits hold the low 16 bits of the
// reset request number.
constexpr std::uint64_t kPosMask = (std::uint64_t{1} << 48) - 1;
// Blocks the reader keeps away from the writer's next slots.
constexpr std::uint64_t kSlack = 1024;

// Converts a mean square to LUFS with the BS.1770 offset: a mean square of 1 gives -0.691. Zero,
// or the -1 "no value" marker, gives -120.
double lufs(double meanSquare) { return meanSquare > 0 ? -0.691 + 10.0 * std::log10(meanSquare) : -120; }

// Non-finite samples count as 0 and absurd ones are held at +120 dBFS, so
// every reading stays finite.
void sanitize(const float* in, float* out, std::size_t n) noexcept {
  constexpr float kMax = 1e6f;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 hi = _mm_set1_ps(kMax), lo = _mm_set1_ps(-kMax);
  // Four floats per step; the scalar loop below finishes the 0 to 3 samples left over, or every
  // sample without SSE2.
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128 finite = _mm_cmplt_ps(_mm_and_ps(x, absMask), inf);  // false for NaN
    // Clearing the sign bit gives |x|. NaN and infinity do not compare below infinity, so their
    // lanes get a zero mask and store +0, while finite lanes are clamped to plus or minus kMax.
    _mm_storeu_ps(out + i, _mm_and_ps(finite, _mm_max_ps(_mm_min_ps(x, hi), lo)));
  }
#endif
  for (; i < n; ++i) out[i] = std::isfinite(in[i]) ? std::clamp(in[i], -kMax, kMax) : 0.0f;
}

// 100 ms worth of frames, at least 1: 48000 Hz gives 4800 and 44100 Hz gives 4410.
int blockLength(double sr) { return std::max(1, static_cast<int>(std::round(sr * 100.0 / 1000.0))); }

}  // namespace

Loudness::Loudness(double sampleRate)
    : sr_(sampleRate), blockN_(blockLength(sampleRate)), log_(new Entry[kLogSize]), rt_(sampleRate) {}

// Only the audio thread touches the audio state: Push compares this counter with rt_.gen and does
// the clearing itself.
void Loudness::Reset() noexcept { resetReq_.fetch_add(1, std::memory_order_acq_rel); }

void Loudness::resetAudioSide(std::uint32_t gen) noexcept {
  rt_.k.Reset();
  rt_.tp.Reset();
  rt_.blockI = 0;
  rt_.blockE = 0;
  std::fill(std::begin(rt_.blocks), std::end(rt_.blocks), 0.0);
  rt_.blockW = 0;
  rt_.nBlocks = 0;
  rt_.peak = 0;
  rt_.frames = 0;
  rt_.gen = gen;
  // Blocks before this log position belong to the old measurement, and Reading starts from here.
  // Only 16 bits of gen fit, which matches the & 0xffff test in Reading.
  resetMark_.store((std::uint64_t{gen & 0xffff} << 48) | (rt_.written & kPosMask), std::memory_order_release);
}

void Loudness::Push(std::span<const float> left, std::span<const float> right) noexcept {
  const std::size_t n = left.size();
  if (n == 0 || right.size() < n) return;
  const std::uint32_t gen = resetReq_.load(std::memory_order_acquire);
  // The reset happens before any sample of this period, so the whole period counts toward the new
  // measurement.
  if (gen != rt_.gen) resetAudioSide(gen);

  // Every block finished during this call is stamped with the frame count at the call's start, so
  // Seconds can lag by up to one period.
  const std::int64_t framesAtPush = rt_.frames;
  constexpr std::size_t kChunk = 256;
  // Stack buffers keep Push free of allocation; longer periods are walked in chunks of 256 frames.
  float l[kChunk], r[kChunk];
  for (std::size_t done = 0; done < n;) {
    const std::size_t c = std::min(kChunk, n - done);
    sanitize(left.data() + done, l, c);
    sanitize(right.data() + done, r, c);
    rt_.peak = std::max({rt_.peak, rt_.tp.Run(0, {l, c}), rt_.tp.Run(1, {r, c})});
    for (std::size_t i = 0; i < c;) {
      // take stops at the end of the current block, so a block boundary splits a chunk. With
      // blockN_ 4800 and blockI 4700, a 256-frame chunk adds 100 frames, finishes the block, then
      // puts 156 frames into the next one.
      const std::size_t take = std::min(c - i, static_cast<std::size_t>(blockN_ - rt_.blockI));
      rt_.blockE += rt_.k.SumSquares(l + i, r + i, take);
      rt_.blockI += static_cast<int>(take);
      i += take;
      if (rt_.blockI >= blockN_) finishBlock(framesAtPush);
    }
    done += c;
  }
  rt_.frames += static_cast<std::int64_t>(n);
}

void Loudness::finishBlock(std::int64_t framesAtPush) noexcept {
  rt_.blocks[rt_.blockW] = rt_.blockE / blockN_;
  rt_.blockE = 0;
  rt_.blockI = 0;
  // blocks is a ring holding the 30 newest 100 ms means; nBlocks stops at 30.
  rt_.blockW = (rt_.blockW + 1) % kRing;
  rt_.nBlocks = std::min(rt_.nBlocks + 1, kRing);

  // Averages the newest count block means, walking back from blockW: 4 blocks make 400 ms and 30
  // make 3 s.
  auto meanOfNewest = [&](int count) {
    double sum = 0;
    for (int k = 1; k <= count; ++k) sum += rt_.blocks[(rt_.blockW - k + kRing) % kRing];
    return sum / count;
  };
  Entry& e = log_[rt_.written % kLogSize];
  // -1 marks "no value" until enough blocks exist: momentary needs 4 blocks and short-term needs
  // all 30. Reading drops negative values.
  e.momentary.store(rt_.nBlocks >= 4 ? static_cast<float>(meanOfNewest(4)) : -1.0f, std::memory_order_relaxed);
  e.shortTerm.store(rt_.nBlocks >= kRing ? static_cast<float>(meanOfNewest(kRing)) : -1.0f, std::memory_order_relaxed);
  e.truePeak.store(rt_.peak, std::memory_order_relaxed);
  e.frames.store(framesAtPush, std::memory_order_relaxed);
  // The release store comes after the relaxed field stores, so a reader that acquires written_
  // sees this entry's values.
  written_.store(++rt_.written, std::memory_order_release);
}

LoudnessReading Loudness::Reading() {
  std::lock_guard lock(readerMu_);
  std::uint64_t w = 0;
  std::uint64_t mark = 0;
  // A reset carried out while we copy would mix two measurements: retry.
  for (;;) {
    mark = resetMark_.load(std::memory_order_acquire);
    const auto markGen = static_cast<std::uint32_t>(mark >> 48);
    // A new mark means the audio side carried out a reset, so the history restarts at the mark's
    // log position.
    if (markGen != rd_.gen) {
      rd_.gen = markGen;
      rd_.readPos = mark & kPosMask;
      rd_.hist.Clear();
      rd_.integrated = -120;
      rd_.range = 0;
    }
    // A reset has been requested but Push has not yet carried it out, so the answer is the default
    // reading.
    if ((resetReq_.load(std::memory_order_acquire) & 0xffff) != markGen) return {};

    w = written_.load(std::memory_order_acquire);
    // A reader more than kLogSize - kSlack blocks behind skips the oldest unread blocks. For
    // example, w 40000 with readPos 0 moves readPos to 40000 - 31744 = 8256.
    if (w - rd_.readPos > kLogSize - kSlack) rd_.readPos = w - (kLogSize - kSlack);
    if (w == rd_.readPos) break;
    // Values are copied first and reach the history only after the mark is checked again, so a
    // reset during the copy leaves the history untouched.
    std::vector<double> shortTerm;
    shortTerm.reserve(w - rd_.readPos);
    std::vector<double> momentary;
    momentary.reserve(w - rd_.readPos);
    for (std::uint64_t p = rd_.readPos; p < w; ++p) {
      const Entry& e = log_[p % kLogSize];
      const double m = e.momentary.load(std::memory_order_relaxed);
      const double s = e.shortTerm.load(std::memory_order_relaxed);
      if (m >= 0) momentary.push_back(m);
      if (s >= 0) shortTerm.push_back(s);
    }
    // The mark changed while copying: the copies are dropped and the loop starts over from the new
    // mark.
    if (resetMark_.load(std::memory_order_acquire) != mark) continue;
    for (double m : momentary) rd_.hist.AddMomentary(m);
    rd_.hist.AddShortTerm(shortTerm);
    rd_.readPos = w;
    rd_.integrated = rd_.hist.Integrated();
    rd_.range = rd_.hist.Range();
    break;
  }

  LoudnessReading r;
  r.Integrated = rd_.integrated;
  r.Range = rd_.range;
  // Only entries written since the last reset are reported; with none, the instant values keep
  // their defaults. A -1 marker becomes -120 through lufs.
  if (w > (mark & kPosMask)) {
    const Entry& e = log_[(w - 1) % kLogSize];
    r.Momentary = lufs(e.momentary.load(std::memory_order_relaxed));
    r.ShortTerm = lufs(e.shortTerm.load(std::memory_order_relaxed));
    const double peak = e.truePeak.load(std::memory_order_relaxed);
    // Peak is a linear amplitude: 1.0 gives 0 dBTP, and 1e-9 or less reports -120.
    r.TruePeak = peak > 1e-9 ? 20.0 * std::log10(peak) : -120;
    r.Seconds = static_cast<double>(e.frames.load(std::memory_order_relaxed)) / sr_;
  }
  return r;
}

}  // namespace dsp
