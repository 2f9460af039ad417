// engine::channel: one live input strip, and the control-side steps that turn
// its configuration into what the strip reads on the audio thread.
//
// Ownership and threads:
//   - `cfg`, the source handles and every method here: control threads under
//     the engine lock.
//   - Atomic fields: written by control threads, read by the strip on the
//     channel's source thread (and `level` the other way round).
//   - `rings[b]` is read by the strip (single writer) and by bus b's render
//     (single reader), both inside a period of their base::Reader; a replaced
//     ring is retired through the engine's reclaimer, never freed in place.
//   - `rt` is touched by the strip only.
// The channel itself is freed through the reclaimer once no published list
// names it and its source is stopped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/reclaimer.h"
#include "clap/chain.h"
#include "dsp/eq.h"
#include "dsp/feedback.h"
#include "dsp/gain_ramp.h"
#include "dsp/loudness.h"
#include "dsp/rta.h"
#include "dsp/gain_ramp.h"
#include "dsp/handover.h"
#include "engine/config.h"
#include "engine/align.h"
#include "engine/app_capture.h"
#include "engine/engine.h"
#include "engine/low_cut.h"
#include "engine/on_demand.h"
#include "engine/ring.h"
#include "engine/stream.h"

namespace pulse {
class Device;  // platform/pulse/device.h
}  // namespace pulse

namespace engine {

struct netReceiver;  // netaudio_recv.h

struct channel {
  // A channel of engine `e` (at its sample rate), not yet started.
  channel(Engine& e, const ChannelConfig& config);
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  Engine* const owner;

  // ---- control side (engine lock) ----
  ChannelConfig cfg;
  // Generation of the source (device_work.h): a new one whenever the
  // source is taken out or must change.
  std::uint64_t srcGen = 0;
  // The channel's own capture or loopback stream; at most one source (this,
  // `shared`, `app` or `net`) is set.
  std::unique_ptr<pulse::Device> capture;
  // Or the shared multi-channel device it subscribes to (shared_capture.h).
  sharedDevice<capSub>* shared = nullptr;
  // Or the application capture (sckPid).
  std::unique_ptr<sckCapture> app;
  // The feed (stream.h) of `capture` or `app`.
  std::unique_ptr<feed> srcFeed;
  // Or its network receiver (netaudio_recv.h).
  std::unique_ptr<netReceiver> net;
  // The announcement its receiver played last (the address it came from and
  // its stream key): a restart stays with it while it is announced.
  std::string netFrom, netKey;

  // Low-cut sections from cfg (lowCut, lowCutHz, lowCutSlope); their state
  // restarts only when the filter changes.
  void setLowCut(double rate);
  // preLin, gainLin, panL, panR from cfg.
  void setGainPan();
  // sendDB[b] from cfg.busSends.
  void setSends();
  // Replaces the ring into bus b (nullptr removes it); the old ring is
  // retired through the engine's reclaimer.
  void setRing(int b, std::unique_ptr<ringBuffer> ring);
  bool hasRing(int b) const noexcept { return rings[static_cast<std::size_t>(b)].load() != nullptr; }
  // Meter back to -120; the strip drops its envelope at its next block.
  void resetMeter() noexcept;

  // ---- shared with the audio threads ----
  // The effect chain (engine::fxHost); its snapshots are freed through the
  // engine's reclaimer. Changed only under the engine lock (fx_chain.h).
  clap::Chain fx;
  dsp::EQ eq;
  LowCut lowcut;
  base::PublishedArray<ringBuffer, kMaxBuses> rings;
  std::array<std::atomic<double>, kMaxBuses> sendDB{};      // dB; 0 = unity
  std::atomic<std::uint32_t> loopMask{0};  // bit b: must not feed bus b
  const std::unique_ptr<ringBuffer> cueRing;
  std::atomic<bool> pfl{false};
  std::atomic<bool> eqOn{false};  // cfg.eqEnabled as the strip reads it
  std::atomic<double> gainLin{1};
  std::atomic<double> preLin{1};
  std::atomic<double> panL{1};
  std::atomic<double> panR{1};
  std::atomic<bool> muted{false};
  std::atomic<double> level{-120};
  dsp::ResetRequest meterReset;

  // Measurement taps (measure.h, align.h): made on first use and kept.
  OnDemand<dsp::RTA> rta;
  std::atomic<bool> rtaOn{false};
  OnDemand<dsp::Loudness> loud;
  std::atomic<bool> loudOn{false};
  OnDemand<dsp::FeedbackProcessor> fbk;  // on while its own switch is
  std::optional<dsp::RTA::Levels> rtaCal;  // engine lock; dB per band
  // The armed alignment recorder, owned by the take that armed it.
  base::Lent<alignRecorder> alignTap;


  // ---- audio side: the strip only ----
  struct {
    std::vector<float> scratch;  // left half, right half
    std::vector<float> inter;    // interleaved strip output
    std::vector<float> sendBuf;  // scaled sends
    dsp::GainRamp fader;         // input gain x fader x pan, gliding
    double meterEnv = 0;
    // Per bus: the send level last seen (dB) and its gain.
    std::array<double, kMaxBuses> sendSeenDB{};
    std::array<float, kMaxBuses> sendGain{};
  } rt;
};

// A new ring into a bus for a channel with this configuration: 16384 frames,
// prefill per chanRingPrefill.
std::unique_ptr<ringBuffer> newChanRing(std::int64_t rate, const ChannelConfig& cfg);

}  // namespace engine
