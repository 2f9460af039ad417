// Browser listening's publication: the listening server, the buses published
// on it (each attached as its bus's tap) and the loop that keeps them in step
// with the buses marked for listening.
//
// Thread contract: publish from the sync loop and from page calls (the
// publication lock orders them); server() from any thread; startLoop and
// stopLoop from the application's start-up and shut-down only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "webstream/server.h"

namespace engine {
struct Engine;
}  // namespace engine

namespace app {

class WebPublication {
 public:
  WebPublication();

  webstream::Server& server() { return srv_; }
  // One step: publishes exactly `wanted` (bus index -> stream name) and
  // attaches each as its bus's tap; buses no longer wanted are detached and
  // removed.
  void publish(engine::Engine& e, const std::map<int, std::string>& wanted);
  // Runs `step` at once and then every second until stopLoop.
  void startLoop(base::Clock& clock, std::function<void()> step);
  // Stops the loop and waits for its step; nothing when it never ran.
  void stopLoop();

 private:
  webstream::Server srv_;
  std::mutex mu_;  // the publication lock: buses_ and each step
  std::map<int, std::shared_ptr<webstream::Bus>> buses_;  // mu_
  std::jthread loop_;
};

}  // namespace app
