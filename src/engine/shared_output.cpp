/*
 * Shares one multi-channel output device among buses. Each period, mix zeroes the device buffer
 * and renders every subscribing bus in pieces into the scratch. mixInto then adds that stereo onto
 * the bus's output channels. startSharedOutput joins or opens the device through joinShared and
 * reports the bus up. killSharedOut detaches every bus, clears its busUp flag and unregisters the
 * device.
 */
#include "engine/shared_output.h"

#include <algorithm>

#include "engine/bus.h"
#include "engine/bus_ops.h"
#include "engine/context.h"
#include "engine/piece_frames.h"
#include "engine/render.h"

namespace engine {

namespace {

// The device's data callback: every subscriber's render into its channels.
void mix(void* user, float* out, const float* /*in*/, std::uint32_t frames) {
  feed::Period period(*static_cast<feed*>(user));
  auto* so = period.strip<sharedOutput>();
  if (!so) return;
  const std::vector<outSub>* list = so->subs.load();
  if (!list) return;
  const std::uint32_t chans = so->chans;
  // The buffer must be cleared first because mixInto only adds, and several buses may land on the
  // same channels.
  std::fill(out, out + std::size_t{frames} * chans, 0.0f);
  for (const outSub& s : *list) {
    for (std::size_t at = 0; at < frames; at += kPieceFrames) {
      const std::size_t n = std::min<std::size_t>(kPieceFrames, frames - at);
      std::span<float> stereo(so->buf.data(), 2 * n);
      // The bus renders even when nothing of it can be placed.
      renderBus(*so->eng, s.index, *s.b, stereo);
      // The output offset is at × chans interleaved samples, matching the piece's first frame.
      mixInto(s, stereo, n, chans, std::span<float>(out + at * chans, n * chans));
    }
  }
}

}  // namespace

bool wantsSharedOutput(const BusConfig& c) {
  // A bus on its device's first pair in stereo (outChan 0, not mono) uses the ordinary output, not
  // this shared one.
  return !c.deviceId.empty() && c.deviceId != kNoDevice && (c.outChan > 0 || c.outMono);
}

base::Result<> startSharedOutput(Engine& e, const outputPlan& plan) {
  DeviceOpen req;
  req.kind = DeviceKind::SharedOutput;
  req.callback = &mix;
  return joinShared(
      e, e.sharedOut, plan.cfg.deviceId, std::move(req), 2 * kPieceFrames, [&] { return plan.current(e) != nullptr; },
      [&](sharedOutput& so) {
        bus& b = *plan.b;
        // A negative outChan is clamped to device channel 0.
        so.add({b.index, &b, static_cast<std::uint32_t>(std::max<std::int64_t>(0, b.cfg.outChan)), b.cfg.outMono});
        b.sharedOut = &so;
        // The bus is reported up only after its subscription is published.
        outputUp(e, b.index);
      },
      [&](sharedOutput& dead, Closing& gone) { killSharedOut(e, dead, gone); });
}

void releaseSharedOut(Engine& e, bus& b, Closing& gone) {
  sharedOutput* so = b.sharedOut;
  if (!so) return;
  b.sharedOut = nullptr;
  // When no subscribers remain, the device itself is unregistered into `gone`.
  if (so->removeIf([&](const outSub& s) { return s.b == &b; }) == 0) unregisterShared(e.sharedOut, *so, gone);
}

void killSharedOut(Engine& e, sharedOutput& so, Closing& gone) {
  for (const outSub& s : so.current()) {
    if (s.b->sharedOut != &so) continue;
    s.b->sharedOut = nullptr;
    s.b->outGen = nextSourceGen(e);
    // busUp is indexed by bus index; clearing it marks the bus as without an output.
    e.busUp[static_cast<std::size_t>(s.index)].store(false);
  }
  so.removeIf([](const outSub&) { return true; });
  unregisterShared(e.sharedOut, so, gone);
}

void mixInto(const outSub& s, std::span<const float> stereo, std::size_t frames,
             std::uint32_t chans, std::span<float> out) noexcept {
  // The bus was still rendered; nothing of it is placed on the device.
  if (s.off >= chans) return;
  const std::size_t o = s.off;
  // Mono, or a pair that would run past the last channel, folds to one channel as the average. For
  // example, L = 0.4 and R = 0.2 add 0.3 to channel o.
  if (s.mono || s.off + 1 >= chans) {
    for (std::size_t f = 0; f < frames; ++f) out[f * chans + o] += 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    out[f * chans + o] += stereo[2 * f];
    out[f * chans + o + 1] += stereo[2 * f + 1];
  }
}

}  // namespace engine
