#include "engine/app_mix.h"

#include <algorithm>

namespace engine {

namespace {

// Frames resampled at once: a server may hand over a long block after a
// stall, and the piece buffer is sized once. Also the largest fragment a
// server hands over (PipeWire's quantum).
constexpr std::size_t kPieceIn = 1024;

}  // namespace

appMix::slot::slot(std::int64_t rate) : ff(static_cast<double>(rate), kPrefill) {
  rs.reserve(kPieceIn);
  // At the largest step a piece comes out a few frames longer.
  out.reserve(2 * (kPieceIn + 16));
}

std::int64_t appMix::primeFor(std::int64_t level, std::uint32_t fragment) const noexcept {
  // The follower reads the fill just after a read. From a prime on, the
  // reads take a tick's frames at a time and the hand-overs bring a
  // fragment at a time: the fill after a read saws between the prime less
  // the larger of the two and the prime less a tick, whose middle is the
  // level.
  const auto p = static_cast<std::int64_t>(period_);
  return level + (std::max<std::int64_t>(fragment, p) + p) / 2;
}

appMix::appMix(std::int64_t rate, std::size_t period) : rate_(rate), period_(period), piece_(2 * period) {
  for (auto& s : slots_) s = std::make_unique<slot>(rate);
}

void appMix::opened(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  auto& s = *slots_[static_cast<std::size_t>(slot)];
  s.ring.reprime.store(true);
  s.epoch.fetch_add(1, std::memory_order_release);
}

void appMix::write(int slot, const float* in, std::uint32_t frames) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  auto& s = *slots_[static_cast<std::size_t>(slot)];
  const std::uint32_t ep = s.epoch.load(std::memory_order_acquire);
  if (ep != s.wseen) {
    s.wseen = ep;
    s.rs.reset();
    s.fragment.store(0, std::memory_order_relaxed);
  }
  // A block longer than a quantum is a backlog after a stall, not the
  // stream's fragment.
  const auto fragment = static_cast<std::uint32_t>(std::min<std::size_t>(frames, kPieceIn));
  if (fragment > s.fragment.load(std::memory_order_relaxed)) s.fragment.store(fragment, std::memory_order_relaxed);
  const double step = 1.0 + s.corr.load(std::memory_order_relaxed);
  for (std::size_t at = 0; at < frames; at += kPieceIn) {
    const std::size_t n = std::min<std::size_t>(frames - at, kPieceIn);
    s.out.clear();
    s.rs.process(std::span<const float>(in + 2 * at, 2 * n), step, s.out);
    s.ring.Write(s.out);
  }
}

void appMix::mix(std::span<float> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0f);
  const auto frames = std::min(out.size() / 2, period_);
  // Each call is one beat of the reader's clock.
  const double dt = static_cast<double>(frames) / static_cast<double>(rate_);
  for (auto& sp : slots_) {
    slot& s = *sp;
    const std::uint32_t ep = s.epoch.load(std::memory_order_acquire);
    if (ep == 0) continue;  // never used
    if (ep != s.rseen) {
      // Another stream, maybe on another sink: another clock and another
      // server path.
      s.rseen = ep;
      s.level = kPrefill;
      s.ff = fillFollower(static_cast<double>(rate_), static_cast<double>(s.level));
      s.corr.store(0, std::memory_order_relaxed);
    }
    // The next prime leaves the level after the read (the stream's
    // fragment is known from its first hand-over on).
    s.ring.setPrefill(primeFor(s.level, s.fragment.load(std::memory_order_relaxed)));
    const std::span<float> piece(piece_.data(), 2 * frames);
    std::fill(piece.begin(), piece.end(), 0.0f);
    const auto got = static_cast<std::size_t>(s.ring.ReadAdd(piece, 1.0f, 1.0f));
    const std::int64_t primes = s.ring.primes.load(std::memory_order_relaxed);
    const std::int64_t underruns = s.ring.Underruns.load(std::memory_order_relaxed);
    // The ring starts (again) with the prefill in hand, or goes on where it
    // ran dry: either way mid-waveform after silence, which would click.
    if (primes != s.primes) s.fadeIn = true;
    if (s.fadeIn && got > 0) {
      const std::size_t n = std::min(got, kFadeInFrames);
      for (std::size_t i = 0; i < n; ++i) {
        const float g = static_cast<float>(i + 1) / static_cast<float>(kFadeInFrames + 1);
        piece[2 * i] *= g;
        piece[2 * i + 1] *= g;
      }
      s.fadeIn = false;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) out[i] += piece[i];
    if (underruns != s.underruns) s.fadeIn = true;
    if (primes != s.primes || underruns != s.underruns) {
      // Started over, or ran short. Running short means the server held
      // the stream back longer than the ring's margin, so it starts over
      // with more in hand, and that margin is the level held from then on.
      if (underruns != s.underruns) {
        s.level = std::min(s.level + kPrefillStep, kMaxLevel);
      }
      s.primes = primes;
      s.underruns = underruns;
      s.ff.retarget(static_cast<double>(s.level));
    }
    if (primes > 0) s.ff.observe(static_cast<double>(s.ring.fill()), dt);
    s.corr.store(s.ff.corr(), std::memory_order_relaxed);
  }
}

std::int64_t appMix::drops() const noexcept {
  std::int64_t n = 0;
  for (const auto& s : slots_) n += s->ring.Drops.load(std::memory_order_relaxed);
  return n;
}

std::int64_t appMix::underruns() const noexcept {
  std::int64_t n = 0;
  for (const auto& s : slots_) n += s->ring.Underruns.load(std::memory_order_relaxed);
  return n;
}

std::int64_t appMix::fill(int slot) const noexcept {
  if (slot < 0 || slot >= kSlots) return 0;
  return slots_[static_cast<std::size_t>(slot)]->ring.fill();
}

double appMix::correction(int slot) const noexcept {
  if (slot < 0 || slot >= kSlots) return 0;
  return slots_[static_cast<std::size_t>(slot)]->corr.load(std::memory_order_relaxed);
}

}  // namespace engine
