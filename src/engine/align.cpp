#include "engine/align.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/ring.h"
#include "engine/stream.h"

namespace engine {

namespace {

using namespace std::chrono_literals;

void stamp(std::vector<BlockStamp>& s, std::atomic<std::size_t>& n, std::int64_t pos) noexcept {
  const std::size_t k = n.load(std::memory_order_relaxed);
  if (k >= s.size()) return;
  s[k] = {monoNs(), pos};
  n.store(k + 1, std::memory_order_release);
}

}  // namespace

alignRecorder::alignRecorder(std::size_t samples) : buf(samples, 0.0f), stamps(kMaxStamps) {}

void alignRecorder::append(std::span<const float> L, std::span<const float> R) noexcept {
  const std::int64_t p = pos.load(std::memory_order_relaxed);
  const auto room = static_cast<std::int64_t>(buf.size()) - p;
  if (room <= 0) return;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(L.size())));
  float* out = buf.data() + p;
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.5f * (L[i] + R[i]);
  // A captured block arrives once its last sample was taken: the stamp
  // belongs to the block's end.
  stamp(stamps, nStamps, p + static_cast<std::int64_t>(n));
  pos.store(p + static_cast<std::int64_t>(n), std::memory_order_release);
}

chirpPlayer::chirpPlayer(std::vector<float> chirp) : sig(std::move(chirp)), stamps(kMaxStamps) {}

void chirpPlayer::fill(std::span<float> L, std::span<float> R) noexcept {
  const auto len = static_cast<std::int64_t>(sig.size());
  if (pos < len) stamp(stamps, nStamps, pos);
  for (std::size_t i = 0; i < L.size(); ++i) {
    const float v = pos < len ? sig[static_cast<std::size_t>(pos)] : 0.0f;
    L[i] = v;
    R[i] = v;
    if (pos < len) ++pos;
  }
}

bool fitStamps(std::span<const BlockStamp> s, StampLine& out) {
  if (s.size() < 2) return false;
  // Centred sums keep the nanosecond values small enough for doubles.
  const std::int64_t ns0 = s.front().ns;
  double mt = 0, mp = 0;
  for (const auto& b : s) {
    mt += static_cast<double>(b.ns - ns0);
    mp += static_cast<double>(b.pos);
  }
  mt /= static_cast<double>(s.size());
  mp /= static_cast<double>(s.size());
  double stt = 0, stp = 0;
  for (const auto& b : s) {
    const double t = static_cast<double>(b.ns - ns0) - mt;
    stt += t * t;
    stp += t * (static_cast<double>(b.pos) - mp);
  }
  if (!(stt > 0) || !(stp > 0)) return false;
  out.ns0 = ns0;
  out.perNs = stp / stt;
  out.pos0 = mp - out.perNs * mt;
  return true;
}

base::Result<AlignTake> CaptureAlignment(Engine& e, std::int64_t busIndex, std::int64_t micID,
                                         std::vector<float> chirp, double recordSeconds,
                                         base::Clock& clock) {
  const double seconds = std::clamp(std::isfinite(recordSeconds) ? recordSeconds : 1.0, 1.0, 5.0);
  const auto n = static_cast<std::size_t>(static_cast<double>(e.sampleRate) * seconds);
  auto rec = std::make_unique<alignRecorder>(n);
  auto player = std::make_unique<chirpPlayer>(std::move(chirp));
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
    it->second->alignTap.store(rec.get());
  }

  // The recording runs 150 ms before the chirp starts.
  clock.sleepFor(150ms, {});
  {
    std::lock_guard lk(e.mu);
    if (e.buses[static_cast<std::size_t>(busIndex)].get() == b) b->alignChirp.store(player.get());
  }
  const auto deadline = clock.now() + std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000) + 300ms;
  while (clock.now() < deadline && rec->pos.load(std::memory_order_acquire) < static_cast<std::int64_t>(n)) {
    clock.sleepFor(50ms, {});
  }

  // Detach, the chirp first. A strip or bus removed meanwhile was retired
  // with the pointer still set; only a live one is touched, and only when it
  // still points at this take.
  {
    std::lock_guard lk(e.mu);
    if (e.buses[static_cast<std::size_t>(busIndex)].get() == b) {
      chirpPlayer* mine = player.get();
      b->alignChirp.compare_exchange_strong(mine, nullptr);
    }
    if (auto it = e.channels.find(micID); it != e.channels.end()) {
      alignRecorder* mine = rec.get();
      it->second->alignTap.compare_exchange_strong(mine, nullptr);
    }
  }
  const std::int64_t got = rec->pos.load(std::memory_order_acquire);
  AlignTake take;
  StampLine recLine, playLine;
  const auto recStamps = std::span(rec->stamps).first(rec->nStamps.load(std::memory_order_acquire));
  const auto playStamps = std::span(player->stamps).first(player->nStamps.load(std::memory_order_acquire));
  if (fitStamps(recStamps, recLine) && fitStamps(playStamps, playLine)) {
    take.chirpStart = recLine.posAt(static_cast<std::int64_t>(playLine.nsAt(0)));
  }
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
