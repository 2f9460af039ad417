#include "engine/stream.h"

#include <fmt/format.h>

#include <cstdio>

#include "engine/engine.h"

namespace engine {

base::Result<std::unique_ptr<feed>> newFeed(Engine& e, void* strip) {
  auto slot = e.reclaim.reader();
  if (!slot) return base::Error{"too many audio streams"};
  return std::make_unique<feed>(std::move(*slot), strip);
}

base::Result<openedStream> openStream(Engine& e, DeviceOpen req, void* strip) {
  if (req.deviceId == kNoDevice) return openedStream{};
  if (!e.ctx) return base::Error{"audio not available"};
  if (e.closed.load()) return base::Error{"audio context closed"};
  // The slot must exist before the first callback can run.
  auto f = newFeed(e, strip);
  if (!f) return f.error();
  req.sampleRate = e.sampleRate;
  req.user = f->get();
  auto dev = openDevice(*e.ctx, req);
  if (!dev) return dev.error();
  if (!*dev) return openedStream{};
  // Which loop runs the stream and what scheduling it got, once per open.
  fmt::print("[audio] {}: {}\n", req.who, (*dev)->loopText());
  std::fflush(stdout);
  return openedStream{std::move(*f), std::move(*dev)};
}

}  // namespace engine
