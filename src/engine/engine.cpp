#include "engine/engine.h"

#include <cmath>

#include "engine/shared_capture.h"
#include "engine/shared_output.h"

namespace engine {

Engine::Engine(Context* c) : ctx(c) {}

Engine::~Engine() {
  // Shared devices serve strips from their own threads: they stop first.
  shared.clear();
  sharedOut.clear();
  // Nothing reads any more: drop the list first, then the strips it names.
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
