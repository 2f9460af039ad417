// The listener tap of a bus: browser listening hands the engine an object
// that receives every finished output block of a bus as 48 kHz interleaved
// stereo. The engine wraps it in a holder that converts from the engine rate
// when that is not 48000 Hz.
//
// Ownership and threads:
//   - SetBusTap, BusConfigs: control tasks; they take the engine lock.
//   - BusTap::Push and tapHolder::push: the bus's render thread (own device,
//     shared device or virtual clock). Push must not block and must not keep
//     the span after returning (its memory is reused).
//   - A replaced or detached holder is retired through the engine's
//     reclaimer; the tap object lives as long as someone holds it (the last
//     reference drops on a control thread). A tap detached during a block may
//     still receive that block.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/config.h"
#include "engine/resample.h"

namespace engine {

struct Engine;

inline constexpr std::int64_t kTapRate = 48000;

class BusTap {
 public:
  virtual ~BusTap() = default;
  // Interleaved stereo at 48000 Hz.
  virtual void Push(std::span<const float> samples) noexcept = 0;
};

class tapHolder {
 public:
  // Everything the conversion from `engineRate` needs is made here, so the
  // render thread never allocates.
  tapHolder(std::shared_ptr<BusTap> t, std::int64_t engineRate);

  const BusTap* tap() const noexcept { return t_.get(); }
  // A rendered block at `rate` (the engine rate); a rate the holder was not
  // built for is dropped rather than allocating on the render thread.
  void push(std::span<const float> samples, std::int64_t rate) noexcept;

 private:
  std::shared_ptr<BusTap> t_;
  std::int64_t sr_ = 0;
  std::unique_ptr<sincResampler> rs_;
  std::vector<float> out_;
};

// Attaches `tap` to bus `index` (nullptr detaches). The same tap again keeps
// its holder and the resampler's history. An index outside 0..15 or a free
// slot does nothing; nothing is reported.
void SetBusTap(Engine& e, std::int64_t index, std::shared_ptr<BusTap> tap);

// Copies of the configurations of every existing bus, by index.
std::vector<BusConfig> BusConfigs(Engine& e);

}  // namespace engine
