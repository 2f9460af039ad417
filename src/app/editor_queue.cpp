/*
 * Runs editor requests on one background loop fed by a bounded queue; offer reaches the queue
 * through a shared slot, so requests made before start find no queue and are dropped.
 */
#include "app/editor_queue.h"

#include <memory>
#include <utility>

#include "base/stop_thread.h"

namespace app {

void EditorQueue::start(std::function<void(const guiRequest&)> serve) {
  auto q = std::make_shared<GuiQueue>(kSize);
  queue_.store(q);
  loop_ = std::jthread([q = std::move(q), serve = std::move(serve)](std::stop_token stop) {
    while (auto req = q->take(stop)) serve(*req);
  });
}

void EditorQueue::offer(guiRequest r) {
  if (auto q = queue_.load()) q->offer(std::move(r));
}

void EditorQueue::stop() { base::stopThread(loop_); }

}  // namespace app
