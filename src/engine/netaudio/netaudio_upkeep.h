// The engine's network upkeep: once every 100 ms, under the engine lock, it
// renews the subscriptions of direct streams, closes sockets the receive
// tasks have left, follows a named stream to a new address and re-primes a
// channel that keeps crackling. Everything a receive task must not do
// (locks, sockets, messages) happens here.
//
// Thread contract: startNetUpkeep under the engine lock; the task lives in
// Engine::netKeeper until the engine goes.
#pragma once

#include <cstdint>

namespace engine {

struct Engine;
struct channel;

// Starts the upkeep task unless it runs.
void startNetUpkeep(Engine& e);

// One round over every receiver (engine lock held); `nowNs` on the monoNs
// clock. Open to tests.
void netUpkeepTick(Engine& e, std::int64_t nowNs);

}  // namespace engine
