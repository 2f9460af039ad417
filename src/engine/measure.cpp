/*
 * Switches and reads the measurement blocks of channels and buses under the engine lock. Each
 * block sits in a holder on its strip, made through make when switched on, and has an atomic
 * switch that the strip reads. Readers that analyse outside the lock first take a shared reference
 * through held. Loudness is driven by wishes kept in e.wantLoud under "ch:" and "bus:" keys.
 * LoudnessLevels reapplies these wishes on every poll, so a strip created after its wish still
 * starts metering.
 */
#include "engine/measure.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"
#include "engine/filter_switch.h"

namespace engine {

namespace {

channel* findChannel(Engine& e, std::int64_t id) {
  auto it = e.channels.find(id);
  return it == e.channels.end() ? nullptr : it->second.get();
}

bus* findBus(Engine& e, std::int64_t index) {
  // The index is checked before it is used, so an out-of-range bus reads as missing instead of
  // indexing past the array.
  if (index < 0 || index >= kMaxBuses) return nullptr;
  return e.buses[static_cast<std::size_t>(index)].get();
}

base::Error noChannel(std::int64_t id) { return base::errorf("channel {} not found", id); }
// This error is also returned for indices outside 0..kMaxBuses-1, because findBus returns null for
// them.
base::Error noBus(std::int64_t index) { return base::errorf("bus {} not found", index); }

std::string channelKey(std::int64_t id) { return fmt::format("ch:{}", id); }
std::string busKey(std::int64_t index) { return fmt::format("bus:{}", index); }

// The block is stored before its switch, so a strip that sees the switch on
// finds the block.
template <class Strip>
void applyRTA(Engine& e, Strip& s, bool on) {
  if (on) s.rta.make(static_cast<double>(e.sampleRate));
  s.rtaOn.store(on);
}
template <class Strip>
void applyLoud(Engine& e, Strip& s, bool on) {
  if (on) s.loud.make(static_cast<double>(e.sampleRate));
  s.loudOn.store(on);
}

void wish(Engine& e, const std::string& key, bool on) {
  // The wish set is created on the first wish. wanted treats an absent set as nothing wanted.
  if (!e.wantLoud) e.wantLoud.emplace();
  if (on) {
    e.wantLoud->insert(key);
  } else {
    e.wantLoud->erase(key);
  }
}

bool wanted(const Engine& e, const std::string& key) { return e.wantLoud && e.wantLoud->contains(key); }

// The wish applied to a strip, and its reading when it meters.
template <class Strip>
void readLoud(Engine& e, Strip& s, const std::string& key, std::map<std::string, dsp::LoudnessReading>& out) {
  const bool want = wanted(e, key);
  // applyLoud runs only on a mismatch, so a poll does not remake blocks that already match the
  // wish.
  if (want != s.loudOn.load()) applyLoud(e, s, want);
  // A reading is produced only when the block exists and its switch is on.
  if (dsp::Loudness* m = s.loud.get(); m && s.loudOn.load()) out.emplace(key, m->Reading());
}

}  // namespace

base::Result<> SetChannelRTA(Engine& e, std::int64_t id, bool on) {
  std::lock_guard lk(e.mu);
  channel* ch = findChannel(e, id);
  if (!ch) return noChannel(id);
  applyRTA(e, *ch, on);
  return {};
}

base::Result<> SetBusRTA(Engine& e, std::int64_t index, bool on) {
  std::lock_guard lk(e.mu);
  bus* b = findBus(e, index);
  if (!b) return noBus(index);
  applyRTA(e, *b, on);
  return {};
}

std::optional<std::vector<double>> RTALevels(Engine& e, const std::string& kind, std::int64_t id,
                                             bool raw) {
  std::shared_ptr<dsp::RTA> rta;
  std::optional<dsp::RTA::Levels> cal;
  {
    std::lock_guard lk(e.mu);
    if (kind == "bus") {
      if (bus* b = findBus(e, id)) rta = b->rta.held();
    } else if (channel* ch = findChannel(e, id)) {
      rta = ch->rta.held();
      // Only channels carry a calibration; bus levels are returned uncorrected.
      cal = ch->rtaCal;
    }
  }
  if (!rta) return std::nullopt;
  const auto bands = rta->Analyze(raw);
  std::vector<double> out(bands.begin(), bands.end());
  if (cal) {
    // Example: a band at -40 dB with a calibration of 55 gives -95, which is floored to -90.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(-90.0, out[i] - (*cal)[i]);
  }
  return out;
}

base::Result<> SetChannelRTACal(Engine& e, std::int64_t id, const std::vector<double>& cal) {
  std::lock_guard lk(e.mu);
  channel* ch = findChannel(e, id);
  if (!ch) return noChannel(id);
  // A wrong count, or any NaN or infinity, removes the calibration and still returns success.
  if (cal.size() == dsp::RTA::kBands && std::all_of(cal.begin(), cal.end(), [](double v) { return std::isfinite(v); })) {
    dsp::RTA::Levels c{};
    std::copy(cal.begin(), cal.end(), c.begin());
    ch->rtaCal = c;
  } else {
    ch->rtaCal.reset();
  }
  return {};
}

base::Result<> SetChannelFeedback(Engine& e, std::int64_t id, bool on, bool fixed) {
  std::lock_guard lk(e.mu);
  channel* ch = findChannel(e, id);
  if (!ch) return noChannel(id);
  // The suppressor is made through make even when it is being switched off. Its mode is set before
  // it is turned on or off.
  auto& f = ch->fbk.make(static_cast<double>(e.sampleRate));
  f.SetMode(fixed);
  f.SetOn(on);
  return {};
}

base::Result<> ClearChannelFeedback(Engine& e, std::int64_t id) {
  std::shared_ptr<dsp::FeedbackProcessor> f;
  {
    std::lock_guard lk(e.mu);
    channel* ch = findChannel(e, id);
    if (!ch) return noChannel(id);
    // Clear runs after the lock is released, on the reference taken here.
    f = ch->fbk.held();
  }
  if (f) f->Clear();
  return {};
}

namespace {

std::shared_ptr<dsp::FeedbackProcessor> heldFeedback(Engine& e, std::int64_t id) {
  std::lock_guard lk(e.mu);
  channel* ch = findChannel(e, id);
  return ch ? ch->fbk.held() : nullptr;
}

}  // namespace

std::optional<std::vector<dsp::FeedbackInfo>> ChannelFeedbackNotches(Engine& e, std::int64_t id) {
  const auto f = heldFeedback(e, id);
  // nullopt when the channel or its suppressor is missing.
  return f ? f->List() : std::nullopt;
}

FeedbackState ChannelFeedbackState(Engine& e, std::int64_t id) {
  const auto f = heldFeedback(e, id);
  // A missing channel or suppressor reads as off, not fixed, with no notches.
  if (!f) return {};
  return {f->On(), f->Fixed(), f->List()};
}

std::vector<std::int64_t> DetectFeedbackAll(Engine& e) {
  std::vector<std::pair<std::int64_t, std::shared_ptr<dsp::FeedbackProcessor>>> on;
  {
    std::lock_guard lk(e.mu);
    for (auto& [id, ch] : e.channels) {
      // Only channels whose suppressor is on are collected. Detection then runs without the engine
      // lock, in the order collected.
      if (auto f = ch->fbk.held(); f && f->On()) on.emplace_back(id, std::move(f));
    }
  }
  std::vector<std::int64_t> changed;
  for (auto& [id, f] : on) {
    if (f->Detect()) changed.push_back(id);
  }
  return changed;
}

base::Result<> SetChannelLoudness(Engine& e, std::int64_t id, bool on) {
  std::lock_guard lk(e.mu);
  // The wish is stored whether or not the channel exists, and the call always succeeds.
  wish(e, channelKey(id), on);
  if (channel* ch = findChannel(e, id)) applyLoud(e, *ch, on);
  return {};
}

base::Result<> SetBusLoudness(Engine& e, std::int64_t index, bool on) {
  // The range is checked before the lock, so no wish is stored for a bus slot that cannot exist.
  if (index < 0 || index >= kMaxBuses) return base::errorf("bus {} out of range", index);
  std::lock_guard lk(e.mu);
  wish(e, busKey(index), on);
  if (bus* b = findBus(e, index)) applyLoud(e, *b, on);
  return {};
}

void ResetLoudness(Engine& e, const std::string& kind, std::int64_t id) {
  std::lock_guard lk(e.mu);
  dsp::Loudness* m = nullptr;
  if (kind == "bus") {
    if (bus* b = findBus(e, id)) m = b->loud.get();
  } else if (channel* ch = findChannel(e, id)) {
    m = ch->loud.get();
  }
  // A missing strip or a strip with no meter block leaves nothing to reset.
  if (m) m->Reset();
}

std::map<std::string, dsp::LoudnessReading> LoudnessLevels(Engine& e) {
  std::map<std::string, dsp::LoudnessReading> out;
  std::lock_guard lk(e.mu);
  // Reading can also make or switch blocks through applyLoud, which is why the whole loop runs
  // under the lock.
  for (auto& [id, ch] : e.channels) readLoud(e, *ch, channelKey(id), out);
  for (std::int64_t b = 0; b < kMaxBuses; ++b) {
    if (bus* bs = findBus(e, b)) readLoud(e, *bs, busKey(b), out);
  }
  return out;
}

base::Result<> SetBusNoise(Engine& e, std::int64_t index, bool on, double dB) {
  std::lock_guard lk(e.mu);
  bus* b = findBus(e, index);
  if (!b) return noBus(index);
  // Switching on makes the generator with the fixed seed kNoiseSeed.
  if (on) b->noise.make(kNoiseSeed);
  // Level is 10^(dB/20) after capping. Example: -20 dB stores 0.1, and 0 dB is capped to -6 dB and
  // stores about 0.501.
  if (std::isfinite(dB)) b->noiseLvl.store(std::pow(10.0, std::min(dB, kMaxNoiseDB) / 20));
  // The level is stored before the switch, so turning the noise on does not start it at the old
  // level.
  b->noiseOn.store(on);
  return {};
}

base::Result<> SetBusEQ31(Engine& e, std::int64_t index, const std::vector<double>& gains) {
  std::lock_guard lk(e.mu);
  bus* b = findBus(e, index);
  if (!b) return noBus(index);
  // The configuration is rewritten first, because Configure reads the mode and gains back from it.
  // eqEnabled is set to match the switch turned on next.
  b->cfg.eqMode = static_cast<std::int64_t>(dsp::EQMode::Bands31);
  b->cfg.eqGains = gains;
  b->cfg.eqEnabled = true;
  b->eq.Configure(static_cast<int>(b->cfg.eqMode), b->cfg.eqGains);
  switchFilter(b->eq, b->eqOn, true);
  return {};
}

}  // namespace engine
