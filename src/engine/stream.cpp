#include "engine/stream.h"

#include <fmt/format.h>

#include "engine/context.h"
#include "engine/engine.h"

namespace engine {

base::Result<std::unique_ptr<pulse::Device>> openStream(Engine& e, pulse::DeviceType type,
                                                        const std::string& deviceId,
                                                        std::uint32_t periodFrames,
                                                        pulse::DataCallback cb, void* user,
                                                        base::Reader& reader,
                                                        std::string_view what) {
  const auto initText = fmt::format("{} init: ", what);
  if (!e.ctx) return base::Error{initText + "no audio context"};
  pulse::DeviceConfig dc;
  dc.type = type;
  dc.periodFrames = periodFrames;
  dc.sampleRate = static_cast<std::uint32_t>(e.sampleRate);
  dc.dataCallback = cb;
  dc.user = user;
  if (!deviceId.empty()) {
    // A loopback records an output device, so it is looked up among outputs.
    const auto lookup = type == pulse::DeviceType::Loopback ? pulse::DeviceType::Playback : type;
    auto id = e.ctx->findDeviceID(lookup, deviceId);
    if (!id) return id.error();
    dc.id = *id;
  }
  auto slot = e.reclaim.reader();
  if (!slot) return base::Error{initText + "too many streams"};
  reader = std::move(*slot);
  auto dev = pulse::Device::init(e.ctx->pulse(), dc);
  if (!dev) {
    reader = base::Reader();
    return base::wrap(initText, dev.error());
  }
  if (auto r = (*dev)->start(); !r) {
    dev->reset();
    reader = base::Reader();
    return base::wrap(fmt::format("{} start: ", what), r.error());
  }
  return std::move(*dev);
}

void stopStream(std::unique_ptr<pulse::Device>& dev, base::Reader& reader) {
  if (!dev) return;
  dev->stop();
  dev.reset();
  reader = base::Reader();
}

}  // namespace engine
