#include "engine/engine.h"

#include <cmath>

namespace engine {

Engine::Engine(Context* c) : ctx(c) {}

Engine::~Engine() {
  // The cue render reads the channels' cue rings: stop it first. Nothing
  // reads any more then: drop the list, then the strips it names.
  cue.reset();
  chansAtomic.publish(nullptr);
  channels.clear();
  for (auto& b : buses) b.reset();
}

void Engine::publishChannels() {
  auto list = std::make_unique<ChannelList>();
  list->reserve(channels.size());
  for (auto& [id, ch] : channels) list->push_back(ch.get());
  chansAtomic.publish(std::move(list));
}

const ChannelList& Engine::channelsSnapshot() const noexcept {
  static const ChannelList empty;
  const ChannelList* l = chansAtomic.load();
  return l ? *l : empty;
}

std::unique_ptr<Engine> NewEngine(Context* ctx) { return std::make_unique<Engine>(ctx); }

double linTodB(double x) noexcept {
  // Non-finite levels (a broken source) read as no signal, so no meter or
  // JSON answer ever carries one.
  if (!(x >= 0.000001) || std::isinf(x)) return -120;
  return 20 * std::log10(x);
}

}  // namespace engine
