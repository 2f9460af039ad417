// The effect editors' requests: page calls offer them without waiting and
// one loop opens or closes each editor in turn, so that a plug-in's editor
// call never holds up a page call.
//
// Thread contract: offer from any thread, never waits; start and stop from
// the application's start-up and shut-down only; `serve` runs on the loop.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "app/desktop/gui_queue.h"
#include "base/shared_slot.h"

namespace app {

class EditorQueue {
 public:
  // Makes the queue and starts the loop that hands each request to `serve`.
  void start(std::function<void(const guiRequest&)> serve);
  // Dropped before start and when 8 requests already wait.
  void offer(guiRequest r);
  // Stops the loop and waits for the request it serves; nothing when it
  // never started.
  void stop();

 private:
  static constexpr std::size_t kSize = 8;

  base::SharedSlot<GuiQueue> queue_;
  std::jthread loop_;
};

}  // namespace app
