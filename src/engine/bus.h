// engine::bus: one live output bus (slot `index` of the engine), its chain
// blocks and the values its render reads on the audio thread.
//
// Ownership and threads:
//   - `cfg`, the output handles and the methods here: control threads under
//     the engine lock.
//   - The blocks are configured by control threads while the render may run
//     (each block hands its new set over at the render's next period).
//   - Atomic fields: written by control threads, read by the render (and
//     `level`, `gainRed` the other way round).
//   - `rt` is touched by the render only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/reclaimer.h"
#include "clap/chain.h"
#include "dsp/crossover.h"
#include "dsp/delay_line.h"
#include "dsp/eq.h"
#include "dsp/gain_ramp.h"
#include "dsp/handover.h"
#include "dsp/limiter.h"
#include "dsp/loudness.h"
#include "dsp/pink_noise.h"
#include "dsp/rta.h"
#include "dsp/peq.h"
#include "engine/config.h"
#include "engine/align.h"
#include "engine/engine.h"
#include "engine/on_demand.h"
#include "engine/stream.h"

namespace pulse {
class Device;  // platform/pulse/device.h
}  // namespace pulse

namespace engine {

class tapHolder;
class netSender;
class virtualClock;

struct bus {
  bus(Engine& e, int index);
  ~bus();
  bus(const bus&) = delete;
  bus& operator=(const bus&) = delete;

  Engine* const owner;
  const int index;

  // ---- control side (engine lock) ----
  BusConfig cfg;
  // Generation of the output (device_work.h): a new one whenever the
  // output is taken out or must change.
  std::uint64_t outGen = 0;
  // The bus's own output stream and its feed (stream.h).
  std::unique_ptr<pulse::Device> playback;
  std::unique_ptr<feed> outFeed;
  // Or the shared multi-channel device it plays on (shared_output.h).
  sharedDevice<outSub>* sharedOut = nullptr;
  // Or, without a device, the virtual clock that renders it (virtual_clock.h).
  std::unique_ptr<virtualClock> vclock;

  // Applies cfg to the chain blocks and the atomic values, except the mute
  // (which eco mode may hold) and the output.
  void applyChain();
  // Clears the state of equalisers, delay and crossover at the next period.
  void resetChain() noexcept;
  // Meter back to -120; the render drops its envelope at its next period.
  void resetMeter() noexcept;

  // ---- shared with the render ----
  // The effect chain (engine::fxHost); its snapshots are freed through the
  // engine's reclaimer. Changed only under the engine lock (fx_chain.h).
  clap::Chain fx;
  dsp::EQ eq;
  dsp::PEQ peq;
  dsp::DelayLine delay;
  dsp::Crossover xover;
  dsp::Limiter limiter;
  std::atomic<bool> eqOn{false};   // cfg.eqEnabled as the render reads it
  std::atomic<bool> peqOn{false};  // cfg.peqOn as the render reads it
  std::atomic<bool> limitOff{false};
  std::atomic<double> faderLin{1};
  std::atomic<bool> muted{false};
  std::atomic<double> level{-120};
  std::atomic<double> gainRed{0};
  dsp::ResetRequest meterReset;

  // Measurement taps and test signals (measure.h, align.h, bus_tap.h).
  OnDemand<dsp::RTA> rta;
  std::atomic<bool> rtaOn{false};
  OnDemand<dsp::Loudness> loud;
  std::atomic<bool> loudOn{false};
  OnDemand<dsp::PinkNoise> noise;
  std::atomic<bool> noiseOn{false};
  std::atomic<double> noiseLvl{0};  // linear
  // The playing alignment chirp, owned by the take that started it.
  base::Lent<chirpPlayer> alignChirp;
  // The listener tap; replaced ones are retired through the reclaimer.
  base::Published<tapHolder> web;
  // The network sender, none when the bus does not send; replaced ones are
  // retired through the reclaimer (netaudio_output.h).
  base::Published<netSender> net;
  std::string netErr;  // engine lock: why the last sender start failed


  // ---- audio side: the render only ----
  struct {
    std::vector<float> mixL, mixR;
    dsp::GainRamp fader;  // the fader, gliding
    double meterEnv = 0;
  } rt;
};

// Crossover settings from the record: frequency 100 Hz and upper frequency
// 3000 Hz where not above 0, slope 12 or 48 as given and 24 otherwise.
void applyXover(dsp::Crossover& x, std::int64_t rate, const BusConfig& cfg);

}  // namespace engine
