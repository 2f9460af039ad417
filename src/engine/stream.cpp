#include "engine/stream.h"

#include <fmt/format.h>

#include <cstdio>

#include "engine/engine.h"

namespace engine {

base::Result<std::unique_ptr<pulse::Device>> openStream(Engine& e, DeviceOpen req,
                                                        base::Reader& reader) {
  if (req.deviceId == kNoDevice) return std::unique_ptr<pulse::Device>();
  if (!e.ctx) return base::Error{"audio not available"};
  if (e.closed.load()) return base::Error{"audio context closed"};
  // The slot must exist before the first callback can run.
  auto slot = e.reclaim.reader();
  if (!slot) return base::Error{"too many audio streams"};
  reader = std::move(*slot);
  req.sampleRate = e.sampleRate;
  req.bufferFrames = e.bufferFrames;
  auto dev = openDevice(*e.ctx, req);
  if (!dev || !*dev) {
    reader = base::Reader();
    return dev;
  }
  // Which loop runs the stream and what scheduling it got, once per open.
  fmt::print("[audio] {}: {}\n", req.who, (*dev)->loopText());
  std::fflush(stdout);
  return dev;
}

void stopStream(std::unique_ptr<pulse::Device>& dev, base::Reader& reader) {
  if (dev) {
    dev->stop();
    dev.reset();
  }
  reader = base::Reader();
}

}  // namespace engine
