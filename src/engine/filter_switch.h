// Switching a filter stage on or off. A bypassed filter keeps the state of
// the last sound it ran; switched back on it starts clean instead of
// thumping. Every path that turns an equaliser on goes through here.
//
// Thread contract: control threads (under the engine lock). The audio
// thread loads the switch with acquire, so it sees the reset request (the
// filter's Reset, honoured at its next Process) together with the switch.
#pragma once

#include <atomic>

namespace engine {

template <class Filter>
void switchFilter(Filter& f, std::atomic<bool>& on, bool want) {
  if (want && !on.load()) f.Reset();
  on.store(want);
}

}  // namespace engine
