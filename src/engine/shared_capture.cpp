/*
 * Fans one multi-channel capture device out to the channels that subscribe to it.
 * startSharedCapture joins the device, or opens it through joinShared with fanOut as its callback.
 * Each period, fanOut loads the published subscriber list once and cuts the interleaved input into
 * pieces. For each subscriber it extracts that subscriber's stereo into the device's scratch and
 * feeds its channel. releaseShared and killShared remove subscriptions, and once none are left the
 * device is unregistered into `gone`.
 */
#include "engine/shared_capture.h"

#include <algorithm>

#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/piece_frames.h"
#include "engine/strip.h"

namespace engine {

namespace {

// The device's data callback: every subscriber's strip on its channels.
void fanOut(void* user, float* /*out*/, const float* in, std::uint32_t frames) {
  feed::Period period(*static_cast<feed*>(user));
  auto* sc = period.strip<sharedCapture>();
  // With no record or an empty period there is nothing to deliver.
  if (!sc || frames == 0) return;
  const std::vector<capSub>* list = sc->subs.load();
  if (!list) return;
  const std::uint32_t chans = sc->chans;
  // Subscribers run one after another over the whole period, each reusing the same scratch. For
  // example, 2.5 × kPieceFrames frames give pieces of kPieceFrames, kPieceFrames and
  // kPieceFrames/2.
  for (const capSub& s : *list) {
    // Pieces that fit the scratch; a capture period is far shorter.
    for (std::size_t at = 0; at < frames; at += kPieceFrames) {
      const std::size_t n = std::min<std::size_t>(kPieceFrames, frames - at);
      // The scratch was sized to 2 × kPieceFrames floats in startSharedCapture, so n frames of
      // stereo always fit.
      std::span<float> stereo(sc->buf.data(), 2 * n);
      // The source offset is at × chans because each frame holds chans interleaved samples.
      extract(s, std::span<const float>(in + at * chans, n * chans), n, chans, stereo);
      feedChannel(*sc->eng, *s.ch, stereo);
    }
  }
}

}  // namespace

std::optional<pulse::DeviceID> sharedCaptureDevice(Engine& e, const ChannelConfig& c) {
  if (!e.ctx || c.deviceId.empty() || c.deviceId == kNoDevice || c.isLoopback || c.isNet() ||
      c.sckPid != 0) {
    return std::nullopt;
  }
  auto id = e.ctx->findDeviceID(DeviceType::Capture, c.deviceId);
  if (!id) return std::nullopt;
  // A plain stereo device read from its first pair stays on the ordinary capture; sharing starts
  // with a channel choice, mono, or more than two cached channels.
  if (c.inChan > 0 || c.inMono || e.ctx->cachedChannels(DeviceType::Capture, *id) > 2) return *id;
  return std::nullopt;
}

base::Result<> startSharedCapture(Engine& e, const capturePlan& plan, const pulse::DeviceID& id) {
  DeviceOpen req;
  req.kind = DeviceKind::SharedCapture;
  req.foundId = id;
  req.bufferFrames = plan.bufferFrames;
  req.callback = &fanOut;
  return joinShared(
      e, e.shared, plan.cfg.deviceId, std::move(req), 2 * kPieceFrames, [&] { return plan.current(e) != nullptr; },
      [&](sharedCapture& sc) {
        channel& ch = *plan.ch;
        // A negative inChan is clamped to device channel 0.
        sc.add({&ch, static_cast<std::uint32_t>(std::max<std::int64_t>(0, ch.cfg.inChan)), ch.cfg.inMono});
        // ch.shared is what releaseShared later uses to find this device.
        ch.shared = &sc;
      },
      [&](sharedCapture& dead, Closing& gone) { killShared(e, dead, gone); });
}

void releaseShared(Engine& e, channel& ch, Closing& gone) {
  sharedCapture* sc = ch.shared;
  if (!sc) return;
  ch.shared = nullptr;
  // removeIf returns only after the device's current period has finished. A count of zero means
  // this channel was the last, so the device is taken out.
  if (sc->removeIf([&](const capSub& s) { return s.ch == &ch; }) == 0) unregisterShared(e.shared, *sc, gone);
}

void killShared(Engine& e, sharedCapture& sc, Closing& gone) {
  for (const capSub& s : sc.current()) {
    // A channel that already points at another device keeps that link untouched.
    if (s.ch->shared != &sc) continue;
    s.ch->shared = nullptr;
    s.ch->srcGen = nextSourceGen(e);
  }
  sc.removeIf([](const capSub&) { return true; });
  unregisterShared(e.shared, sc, gone);
}

void extract(const capSub& s, std::span<const float> samples, std::size_t frames,
             std::uint32_t chans, std::span<float> out) noexcept {
  // An offset at or past the device's channel count yields silence for all 2 × frames values.
  if (s.off >= chans) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * frames), 0.0f);
    return;
  }
  const std::size_t a = s.off;
  // For example, with chans = 3 and off = 2 there is no channel 3, so b = 2 and both sides hear
  // channel 2.
  const std::size_t b = !s.mono && s.off + 1 < chans ? s.off + 1 : s.off;
  for (std::size_t f = 0; f < frames; ++f) {
    out[2 * f] = samples[f * chans + a];
    out[2 * f + 1] = samples[f * chans + b];
  }
}

}  // namespace engine
