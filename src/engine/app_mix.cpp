#include "engine/app_mix.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// Room for the fade a ring adds after its last frame when it runs short.
constexpr std::size_t kFadeRoom = 64;

}  // namespace

appMix::slot::slot(std::int64_t rate, std::size_t period) : dc(static_cast<double>(rate)) {
  // A read is at most the period at the largest step, plus the fade.
  const std::size_t maxIn = 2 * period + kFadeRoom;
  rs.reserve(maxIn);
  in.reserve(2 * maxIn);
  out.reserve(2 * (period + kFadeRoom));
}

appMix::appMix(std::int64_t rate, std::size_t period) : rate_(rate), period_(period) {
  for (auto& s : slots_) s = std::make_unique<slot>(rate, period);
}

void appMix::opened(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  auto& s = *slots_[static_cast<std::size_t>(slot)];
  s.ring.reprime.store(true);
  s.epoch.fetch_add(1, std::memory_order_release);
}

void appMix::write(int slot, const float* in, std::uint32_t frames) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  slots_[static_cast<std::size_t>(slot)]->ring.Write(std::span<const float>(in, 2 * std::size_t{frames}));
}

void appMix::mix(std::span<float> out, double dt) noexcept {
  std::fill(out.begin(), out.end(), 0.0f);
  const auto frames = std::min(out.size() / 2, period_);
  for (auto& s : slots_) pull(*s, out.first(2 * frames), dt);
}

void appMix::pull(slot& s, std::span<float> sum, double dt) noexcept {
  const std::uint32_t ep = s.epoch.load(std::memory_order_acquire);
  if (ep == 0) return;  // never used
  if (ep != s.seen) {
    // Another stream, maybe on another sink: another clock.
    s.seen = ep;
    s.rs.reset();
    s.dc = driftCtl(static_cast<double>(rate_));
    s.out.clear();
  }
  const std::size_t want = sum.size() / 2;
  const double step = 1.0 + s.dc.corr();
  std::size_t have = s.out.size() / 2;
  // The resampler's rounding may leave a frame short; a second read covers it.
  for (int round = 0; round < 3 && have < want; ++round) {
    const auto need = std::min(static_cast<std::size_t>(std::ceil(static_cast<double>(want - have) * step)),
                               s.in.capacity() / 2 - kFadeRoom);
    s.in.assign(2 * (need + kFadeRoom), 0.0f);
    const auto got = static_cast<std::size_t>(
        std::max<std::int64_t>(0, s.ring.ReadAdd(std::span<float>(s.in.data(), 2 * need), 1.0f, 1.0f)));
    if (got == 0) break;
    // A short read carries the ring's fade after its last frame.
    const std::size_t feed = got < need ? std::min(need, got + kFadeRoom) : got;
    s.rs.process(std::span<const float>(s.in.data(), 2 * feed), step, s.out);
    have = s.out.size() / 2;
    if (got < need) break;
  }
  const std::int64_t primes = s.ring.primes.load(std::memory_order_relaxed);
  if (primes != s.primes) {
    // The ring started over with the prefill in hand: the fill before says
    // nothing about the clocks, and the level to hold is chosen anew.
    s.primes = primes;
    s.dc.rebase();
  }
  if (have > 0) s.dc.observe(static_cast<double>(s.ring.fill()), dt);
  s.corr.store(s.dc.corr(), std::memory_order_relaxed);
  const std::size_t n = std::min(have, want);
  for (std::size_t i = 0; i < 2 * n; ++i) sum[i] += s.out[i];
  s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(2 * n));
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
