/*
 * Wraps a listener tap in a holder that forwards 48 kHz blocks unchanged. Blocks at the one other
 * engine rate the holder was built for go through a sinc resampler, in pieces, into a preallocated
 * buffer. SetBusTap takes the engine lock and either publishes a new holder into the bus's web
 * slot or clears it. BusConfigs copies the configuration of every existing bus.
 */
#include "engine/bus_tap.h"

#include <algorithm>
#include <mutex>

#include "base/assert_role.h"
#include "engine/bus.h"
#include "engine/engine.h"
#include "engine/piece_frames.h"

namespace engine {

tapHolder::tapHolder(std::shared_ptr<BusTap> t, std::int64_t engineRate) : t_(std::move(t)) {
  // A rate of 48000, or one below 1, builds no resampler and leaves sr_ at 0, so push then drops
  // every block that is not at 48000.
  if (engineRate == kTapRate || engineRate <= 0) return;
  // Above 48 kHz the cutoff sits at 0.92 of the output's Nyquist frequency.
  const double cutoff = engineRate > kTapRate ? 44160.0 / static_cast<double>(engineRate) : 0.92;
  rs_ = std::make_unique<sincResampler>(cutoff);
  rs_->reserve(kPieceFrames);
  const auto outFrames = static_cast<std::size_t>(kPieceFrames * kTapRate / engineRate) + 64;
  out_.reserve(2 * outFrames);
  sr_ = engineRate;
}

void tapHolder::push(std::span<const float> samples, std::int64_t rate) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  if (rate == kTapRate) {
    t_->Push(samples);
    return;
  }
  if (rate != sr_ || !rs_) return;
  // This is the number of input frames per output frame: an engine rate of 96000 Hz gives 2.0.
  const double step = static_cast<double>(rate) / kTapRate;
  // Pieces no longer than the resampler was reserved for.
  for (std::size_t at = 0; at < samples.size(); at += 2 * kPieceFrames) {
    out_.clear();
    rs_->process(samples.subspan(at, std::min(2 * kPieceFrames, samples.size() - at)), step, out_);
    if (!out_.empty()) t_->Push(out_);
  }
}

void SetBusTap(Engine& e, std::int64_t index, std::shared_ptr<BusTap> tap) {
  if (index < 0 || index >= kMaxBuses) return;
  std::lock_guard lk(e.mu);
  auto& b = e.buses[static_cast<std::size_t>(index)];
  if (!b) return;
  const tapHolder* cur = b->web.load();
  if (tap && cur && cur->tap() == tap.get()) return;
  b->web.publish(tap ? std::make_unique<tapHolder>(std::move(tap), e.sampleRate) : nullptr);
}

std::vector<BusConfig> BusConfigs(Engine& e) {
  std::lock_guard lk(e.mu);
  std::vector<BusConfig> out;
  for (const auto& b : e.buses) {
    if (b) out.push_back(b->cfg);
  }
  return out;
}

}  // namespace engine
