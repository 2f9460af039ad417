// The editor-window request queue: page calls offer requests without waiting
// (a full queue drops them); the editor-window loop takes them one at a time.
//
// Thread contract: offer() from any thread, never blocks; take() from the one
// editor-window loop, waits until a request or a stop request arrives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace app {

// One editor-window request (internal, never serialised).
struct guiRequest {
  std::string kind;  // "ch": a channel's effect slot; anything else: a bus's
  std::int64_t index = 0;  // channel id or bus index
  std::int64_t slot = 0;   // position in the strip's effect chain
  std::string title;       // window title; empty for a close request
  bool open = false;
};

class GuiQueue {
 public:
  explicit GuiQueue(std::size_t capacity) : capacity_(capacity) {}

  // False (request dropped) when `capacity` requests already wait.
  bool offer(guiRequest r);
  // The next request, or nullopt once `stop` is requested.
  std::optional<guiRequest> take(std::stop_token stop);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<guiRequest> q_;  // mu_
};

}  // namespace app
