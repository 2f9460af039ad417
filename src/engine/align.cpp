/*
 * Runs one alignment take. CaptureAlignment lends a recorder to the microphone channel and, after
 * a short wait, a chirp player to the bus. It then waits without the engine lock until the
 * recording is full or a deadline passes, detaches both and retires them through the reclaimer.
 * While they are attached, the audio threads call append and fill, and each call feeds a
 * FrameClock with its block's device stamp. The take compares the two clocks' start estimates to
 * place the chirp in the recording, and their spreads to judge whether the take was whole.
 */
#include "engine/align.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "base/assert_role.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/stream.h"
#include "platform/pulse/device.h"

namespace engine {

namespace {

using namespace std::chrono_literals;

}  // namespace

std::int64_t blockDueNs() noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  // A negative value means this thread has no device stamp, so the steady clock's present time is
  // used.
  const std::int64_t due = pulse::periodDueNs();
  if (due >= 0) return due;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void FrameClock::block(std::int64_t n, std::int64_t dueNs) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  // The bound is taken only when a new stamp appears, from the frames counted before that stamp's
  // first piece, so later pieces of the same period add frames without moving the bounds.
  if (dueNs != stamp) {
    stamp = dueNs;
    stampAt = frames;
    // For example, at 48000 Hz a stamp of 1,000,000,000 ns that arrives after 4800 frames gives
    // 1e9 - 4800 * 1e9 / 48000 = 900,000,000 ns.
    const std::int64_t bound = stamp - stampAt * 1'000'000'000 / rate;
    // Only the audio thread stores these values, so relaxed loads of its own last stores are
    // enough. The release stores pair with the acquire loads in startNs and spreadNs.
    if (bound < earliest.load(std::memory_order_relaxed)) earliest.store(bound, std::memory_order_release);
    if (bound > latest.load(std::memory_order_relaxed)) latest.store(bound, std::memory_order_release);
  }
  frames += n;
}

std::optional<std::int64_t> FrameClock::startNs() const noexcept {
  const std::int64_t t = earliest.load(std::memory_order_acquire);
  // Before the first block the maximum is still in place, and it is reported as no estimate.
  if (t == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return t;
}

std::int64_t FrameClock::spreadNs() const noexcept {
  const std::int64_t hi = latest.load(std::memory_order_acquire);
  const std::int64_t lo = earliest.load(std::memory_order_acquire);
  // Before the first block latest holds the minimum and earliest the maximum, so the hi < lo test
  // gives 0.
  return hi < lo ? 0 : hi - lo;
}

alignRecorder::alignRecorder(std::size_t samples, std::int64_t rate) : buf(samples, 0.0f), clock(rate) {}

void alignRecorder::append(std::span<const float> L, std::span<const float> R, std::int64_t dueNs) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  const std::int64_t p = pos.load(std::memory_order_relaxed);
  const auto room = static_cast<std::int64_t>(buf.size()) - p;
  // Once the buffer is full, further blocks are dropped before the clock sees them, so their
  // stamps cannot widen the spread.
  if (room <= 0) return;
  // The block is cut to the room left. Only L's length is counted, so R must be at least as long.
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(L.size())));
  float* out = buf.data() + p;
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.5f * (L[i] + R[i]);
  clock.block(static_cast<std::int64_t>(n), dueNs);
  // pos is published only after the samples are written, so a reader that acquires pos sees buf
  // filled up to it.
  pos.store(p + static_cast<std::int64_t>(n), std::memory_order_release);
}

chirpPlayer::chirpPlayer(std::vector<float> chirp, std::int64_t rate) : sig(std::move(chirp)), clock(rate) {}

void chirpPlayer::fill(std::span<float> L, std::span<float> R, std::int64_t dueNs) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  const auto len = static_cast<std::int64_t>(sig.size());
  for (std::size_t i = 0; i < L.size(); ++i) {
    // After the chirp ends, pos stays at len and silence follows. The clock still counts every
    // block, so the frame count keeps running without a gap.
    const float v = pos < len ? sig[static_cast<std::size_t>(pos)] : 0.0f;
    L[i] = v;
    R[i] = v;
    if (pos < len) ++pos;
  }
  clock.block(static_cast<std::int64_t>(L.size()), dueNs);
}

base::Result<AlignTake> CaptureAlignment(Engine& e, std::int64_t busIndex, std::int64_t micID,
                                         std::vector<float> chirp, double recordSeconds,
                                         base::Clock& clock) {
  // A non-finite duration becomes 1 s, and every duration is limited to 1..5 s; for example, 2.5 s
  // at 48 kHz gives n = 120000 samples.
  const double seconds = std::clamp(std::isfinite(recordSeconds) ? recordSeconds : 1.0, 1.0, 5.0);
  const auto n = static_cast<std::size_t>(static_cast<double>(e.sampleRate) * seconds);
  auto rec = std::make_unique<alignRecorder>(n, e.sampleRate);
  auto player = std::make_unique<chirpPlayer>(std::move(chirp), e.sampleRate);
  bus* b = nullptr;
  {
    std::lock_guard lk(e.mu);
    if (busIndex < 0 || busIndex >= kMaxBuses || !e.buses[static_cast<std::size_t>(busIndex)]) {
      return base::errorf("bus {} not configured", busIndex + 1);
    }
    b = e.buses[static_cast<std::size_t>(busIndex)].get();
    // A bus on the virtual clock plays into no room.
    if (!e.busUp[static_cast<std::size_t>(busIndex)].load() || b->cfg.deviceId == kNoDevice) {
      return base::errorf("bus {} has no running output device", busIndex + 1);
    }
    // A silent bus would measure room noise.
    if (e.suspended) return base::errorf("bus {} is suspended by eco mode", busIndex + 1);
    if (b->muted.load()) return base::errorf("bus {} is muted", busIndex + 1);
    auto it = e.channels.find(micID);
    if (it == e.channels.end()) return base::errorf("mic channel {} not found", micID);
    // The recorder is lent while the lock proves the channel exists, and rec keeps ownership of
    // it.
    it->second->alignTap.lend(rec.get());
  }

  // The recording runs 150 ms before the chirp starts.
  clock.sleepFor(150ms, {});
  {
    std::lock_guard lk(e.mu);
    // The bus may have been removed or replaced during the sleep, so the player is lent only if
    // the same bus is still in that slot.
    if (e.buses[static_cast<std::size_t>(busIndex)].get() == b) b->alignChirp.lend(player.get());
  }
  // The wait allows the recording's length plus 300 ms, for example 2.3 s for a 2 s take. Polling
  // every 50 ms ends the wait sooner once pos reaches n.
  const auto deadline = clock.now() + std::chrono::milliseconds(std::llround(seconds * 1000.0)) + 300ms;
  while (clock.now() < deadline && rec->pos.load(std::memory_order_acquire) < static_cast<std::int64_t>(n)) {
    clock.sleepFor(50ms, {});
  }

  // Detach, the chirp first. A strip or bus removed meanwhile was retired
  // with the pointer still set; only a live one is touched, and only when it
  // still points at this take.
  {
    std::lock_guard lk(e.mu);
    if (e.buses[static_cast<std::size_t>(busIndex)].get() == b) b->alignChirp.takeBack(player.get());
    if (auto it = e.channels.find(micID); it != e.channels.end()) it->second->alignTap.takeBack(rec.get());
  }
  const std::int64_t got = rec->pos.load(std::memory_order_acquire);
  AlignTake take;
  const auto recStart = rec->clock.startNs();
  const auto playStart = player->clock.startNs();
  if (recStart && playStart) {
    // The gap between the two start estimates, converted from ns to samples. For example, a chirp
    // starting 0.15 s after the recording at 48 kHz gives 7200.
    take.chirpStart = static_cast<double>(*playStart - *recStart) * static_cast<double>(e.sampleRate) / 1e9;
  }
  take.whole = rec->clock.spreadNs() <= kTakeSlipNs && player->clock.spreadNs() <= kTakeSlipNs;
  // Fewer than half a second of samples leaves the recording empty, which becomes the error below.
  if (got >= e.sampleRate / 2) take.recording.assign(rec->buf.begin(), rec->buf.begin() + got);
  // Audio threads inside their period may still hold them.
  e.reclaim.retire(player.release());
  e.reclaim.retire(rec.release());
  if (take.recording.empty()) {
    return base::Error{"microphone channel delivered no audio — is the input device running?"};
  }
  return take;
}

}  // namespace engine
