// An engine on the test sound server with one channel recording the
// loopback of sink `src`, routed to bus 0 playing on sink `dst`: the route
// the live benchmarks measure, its devices on the layer `layer` chooses.
// Removed again when the route ends.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "engine/bus_ops.h"
#include "engine/channel_ops.h"
#include "engine/context.h"
#include "engine/engine.h"

struct LiveRoute {
  std::unique_ptr<engine::Context> ctx;
  std::unique_ptr<engine::Engine> e;
  engine::ChannelConfig ch;  // the channel's record, its id set
  ~LiveRoute() {
    if (!e) return;
    engine::RemoveChannel(*e, ch.id);
    engine::RemoveBus(*e, 0);
  }
};

inline base::Result<std::unique_ptr<LiveRoute>> liveRoute(const std::string& src, const std::string& dst,
                                                          pulse::LayerChoice layer = pulse::LayerChoice::Auto) {
  auto ctx = engine::Context::NewContext(layer);
  if (!ctx) return ctx.error();
  auto r = std::make_unique<LiveRoute>();
  r->ctx = std::move(*ctx);
  r->e = engine::NewEngine(r->ctx.get());
  engine::BusConfig bus;
  bus.deviceId = pulse::DeviceID::fromName(dst).hex();
  if (auto b = engine::SetBus(*r->e, bus); !b) return b.error();
  r->ch.deviceId = pulse::DeviceID::fromName(src).hex();
  r->ch.isLoopback = true;
  r->ch.busAssignments = {0};
  auto id = engine::AddChannel(*r->e, r->ch);
  if (!id) return id.error();
  r->ch.id = *id;
  return r;
}
