#include "engine/engine.h"

#include <cmath>
#include <condition_variable>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/shutdown.h"

#include "engine/shared_capture.h"
#include "engine/shared_output.h"

namespace engine {

Engine::Engine(Context* c, std::chrono::milliseconds housekeepEvery) : ctx(c) {
  keeper_ = std::jthread([this, housekeepEvery](std::stop_token st) { housekeepLoop(st, housekeepEvery); });
}

Engine::~Engine() {
  keeper_.request_stop();
  if (keeper_.joinable()) keeper_.join();
  // The network upkeep walks the channel table under the lock.
  netKeeper.request_stop();
  if (netKeeper.joinable()) netKeeper.join();
  // Every stream stops before a strip it runs is freed. Shared devices serve
  // strips from their own threads, and the cue render reads the channels'
  // cue rings: they go next.
  Close(*this);
  shared.clear();
  sharedOut.clear();
  cue.reset();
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

namespace {
// Made when the program loads: a function-local one would be made, and its
// destructor registered (an allocation, behind a lock), by the first call,
// which is an audio thread's.
const ChannelList kNoChannels;
}  // namespace

const ChannelList& Engine::channelsSnapshot() const noexcept {
  const ChannelList* l = chansAtomic.load();
  return l ? *l : kNoChannels;
}

void Engine::housekeepLoop(std::stop_token st, std::chrono::milliseconds every) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  while (!st.stop_requested()) {
    cv.wait_for(lk, st, every, [] { return false; });
    if (!st.stop_requested()) Housekeep(*this);
  }
}

void Housekeep(Engine& e) {
  e.reclaim.collect();
  // Meters keep 55 minutes of blocks; reading them here keeps their full
  // history whether or not the page asks.
  std::vector<std::shared_ptr<dsp::Loudness>> meters;
  {
    std::lock_guard lk(e.mu);
    for (auto& [id, ch] : e.channels) {
      if (ch->loudOn.load()) meters.push_back(ch->loud.held());
    }
    for (auto& b : e.buses) {
      if (b && b->loudOn.load()) meters.push_back(b->loud.held());
    }
  }
  for (auto& m : meters) {
    if (m) m->Reading();
  }
}

void settleRetired(Engine& e) { e.reclaim.drain(kSettleLimit); }

std::unique_ptr<Engine> NewEngine(Context* ctx) { return std::make_unique<Engine>(ctx); }

double linTodB(double x) noexcept {
  // Non-finite levels (a broken source) read as no signal, so no meter or
  // JSON answer ever carries one.
  if (!(x >= 0.000001) || std::isinf(x)) return -120;
  return 20 * std::log10(x);
}

}  // namespace engine
