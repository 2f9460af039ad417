// Stops a thread and waits for it: the jthread's own end, at a moment the
// owner chooses rather than at its member's place in the destruction order.
// Nothing for a thread that never started or was stopped already.
#pragma once

#include <thread>

namespace base {

inline void stopThread(std::jthread& t) {
  t.request_stop();
  if (t.joinable()) t.join();
}

}  // namespace base
