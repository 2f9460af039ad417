#include "engine/bus.h"

#include <cmath>

#include "engine/bus_tap.h"
#include "engine/filter_switch.h"
#include "engine/netaudio/netaudio_sender.h"
#include "engine/piece_frames.h"
#include "engine/stream.h"
#include "engine/virtual_clock.h"

namespace engine {

bus::bus(Engine& e, int idx)
    : owner(&e),
      index(idx),
      fx(e.reclaim),
      eq(static_cast<double>(e.sampleRate)),
      peq(static_cast<double>(e.sampleRate)),
      delay(static_cast<int>(e.sampleRate)),  // two seconds of buffer
      limiter(static_cast<double>(e.sampleRate)),
      web(e.reclaim),
      net(e.reclaim) {
  rt.mixL.resize(kPieceFrames);
  rt.mixR.resize(kPieceFrames);
}

bus::~bus() {
  vclock.reset();  // a device-less render stops first
  playback.reset();  // before its feed
  outFeed.reset();
  // No render runs any more (the bus was retired through the reclaimer):
  // the tap and the sender are freed with their fields.
}

void bus::applyChain() {
  const auto rate = owner->sampleRate;
  eq.Configure(saturateInt(cfg.eqMode), cfg.eqGains);
  switchFilter(eq, eqOn, cfg.eqEnabled);
  peq.Configure(cfg.peq, cfg.peqPreamp);
  switchFilter(peq, peqOn, cfg.peqOn);
  delay.SetDelayMS(cfg.delayMS, static_cast<int>(rate));
  applyXover(xover, rate, cfg);
  limitOff.store(cfg.limiterOff);
  const double g = std::pow(10.0, cfg.faderDB / 20);
  faderLin.store(std::isfinite(g) ? g : 1.0);
}

void bus::resetChain() noexcept {
  eq.Reset();
  peq.Reset();
  delay.Reset();
  xover.Reset();
}

void bus::resetMeter() noexcept {
  level.store(-120);
  meterReset.request();
}

void applyXover(dsp::Crossover& x, std::int64_t rate, const BusConfig& cfg) {
  const double f = cfg.xoverFreq > 0 ? cfg.xoverFreq : 100;
  const double f2 = cfg.xoverFreq2 > 0 ? cfg.xoverFreq2 : 3000;
  const int slope = cfg.xoverSlope == 12 || cfg.xoverSlope == 48 ? static_cast<int>(cfg.xoverSlope) : 24;
  x.Set(static_cast<int>(rate), cfg.xoverMode, f, f2, slope);
}

}  // namespace engine
