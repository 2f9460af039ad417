/*
 * Builds a pulse::DeviceConfig from a DeviceOpen request, resolves the device identifier through
 * the Context, then initialises and starts the device. Errors from init and start get a kind word
 * from messageKind as prefix. No device at all is returned as a null pointer with no error.
 */
#include "engine/device_open.h"

#include <algorithm>

namespace engine {

namespace {

const char* messageKind(DeviceKind k) {
  switch (k) {
    case DeviceKind::ChannelCapture:
    case DeviceKind::SharedCapture: return "capture";
    case DeviceKind::CueOutput: return "cue playback";
    default: return "playback";
  }
}

}  // namespace

base::Result<std::unique_ptr<pulse::Device>> openDevice(Context& ctx, const DeviceOpen& req) {
  using Out = std::unique_ptr<pulse::Device>;
  // "none" yields an empty pointer and no error. For other kinds, an empty identifier leaves
  // cfg.id unset, so the default device opens.
  if (req.deviceId == "none") return Out();
  // A cue output has no default device: an empty identifier also means no cue device.
  if (req.kind == DeviceKind::CueOutput && req.deviceId.empty()) return Out();

  pulse::DeviceConfig cfg;
  cfg.sampleRate = static_cast<std::uint32_t>(req.sampleRate);
  cfg.dataCallback = req.callback;
  cfg.user = req.user;
  cfg.ownLoop = req.ownLoop;
  const bool capture = req.kind == DeviceKind::ChannelCapture || req.kind == DeviceKind::SharedCapture;
  cfg.type = capture ? DeviceType::Capture : DeviceType::Playback;
  // Only capture kinds set the period; playback keeps the layer's default.
  if (capture) cfg.periodFrames = static_cast<std::uint32_t>(req.bufferFrames);
  if (req.kind == DeviceKind::ChannelCapture && req.isLoopback) cfg.type = DeviceType::Loopback;

  if (req.kind == DeviceKind::SharedCapture) {
    cfg.id = req.foundId;
  } else if (!req.deviceId.empty() || req.kind == DeviceKind::SharedOutput) {
    // A loopback records an output: its identifier is a playback device's.
    const auto lookup = cfg.type == DeviceType::Capture ? DeviceType::Capture : DeviceType::Playback;
    // A failed lookup is returned as is, without the kind prefix.
    auto id = ctx.findDeviceID(lookup, req.deviceId);
    if (!id) return id.error();
    cfg.id = *id;
  }
  // A shared capture with no found identifier keeps the config's channel count.
  if (req.kind == DeviceKind::SharedCapture && cfg.id) {
    // A device reporting 1 channel opens with 2; one reporting 8 opens with 8.
    cfg.channels = static_cast<std::uint32_t>(std::max<std::int64_t>(2, ctx.deviceChannels(DeviceType::Capture, *cfg.id)));
  } else if (req.kind == DeviceKind::SharedOutput) {
    cfg.channels = static_cast<std::uint32_t>(std::max<std::int64_t>(2, ctx.deviceChannels(DeviceType::Playback, *cfg.id)));
  }

  const std::string kind = messageKind(req.kind);
  auto dev = ctx.initDevice(cfg);
  if (!dev) return base::wrap(kind + " init: ", dev.error());
  if (auto r = (*dev)->start(); !r) return base::wrap(kind + " start: ", r.error());
  return std::move(*dev);
}

}  // namespace engine
