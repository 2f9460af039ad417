#include "engine/channel.h"

#include <algorithm>
#include <cmath>

#include "dsp/pan_law.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/piece_frames.h"
#include "engine/stream.h"

namespace engine {

channel::channel(Engine& e, const ChannelConfig& config)
    : owner(&e),
      cfg(config),
      fx(e.reclaim),
      eq(static_cast<double>(e.sampleRate)),
      rings(e.reclaim),
      cueRing(std::make_unique<ringBuffer>(kChanRingFrames, kRingPrefill)) {
  rt.scratch.resize(2 * kPieceFrames);
  rt.inter.resize(2 * kPieceFrames);
  rt.sendBuf.resize(2 * kPieceFrames);
}

channel::~channel() {
  net.reset();  // its task writes into the rings
  // Each source stops before its feed goes.
  capture.reset();
  app.reset();
  srcFeed.reset();
}

void channel::setLowCut(double rate) {
  lowcut.Set(rate, cfg.lowCut, cfg.lowCutHz, saturateInt(cfg.lowCutSlope));
}

void channel::setGainPan() {
  const double pre = cfg.gainEnabled ? std::pow(10.0, cfg.gainDB / 20) : 1.0;
  const double gain = cfg.faderEnabled ? pre * std::pow(10.0, cfg.faderDB / 20) : pre;
  // The law mirrors beyond -1..+1 (pan 2 would invert the left side).
  const auto pan = cfg.panEnabled ? dsp::PanGains(std::clamp(cfg.pan, -1.0, 1.0)) : dsp::StereoGains{1, 1};
  // A value that is not finite would reach the rings; it counts as unity.
  auto finite = [](double v) { return std::isfinite(v) ? v : 1.0; };
  preLin.store(finite(pre));
  gainLin.store(finite(gain));
  panL.store(finite(pan.left));
  panR.store(finite(pan.right));
}

void channel::setSends() {
  for (int b = 0; b < kMaxBuses; ++b) sendDB[static_cast<std::size_t>(b)].store(cfg.sendDB(b));
}

void channel::setRing(int b, std::unique_ptr<ringBuffer> ring) {
  rings[static_cast<std::size_t>(b)].publish(std::move(ring));
}

void channel::resetMeter() noexcept {
  level.store(-120);
  meterReset.request();
}

std::unique_ptr<ringBuffer> newChanRing(std::int64_t rate, const ChannelConfig& cfg) {
  return std::make_unique<ringBuffer>(
      kChanRingFrames, chanRingPrefill(static_cast<int>(rate), cfg.isNet(), cfg.netBufMs));
}

}  // namespace engine
