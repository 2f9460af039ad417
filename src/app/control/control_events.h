// The "control:applied" events on their way to the page. In a flood, remote
// actions come by the thousand a second; as one event each, every one a
// script run in the web view and queued on the window's loop ahead of the
// answers to the page's own calls, they kept the page busy for most of a
// minute after the flood. So each strip keeps only its latest state until
// it is sent, and the sender hands what waits to the page at one go at
// most once every kGap (the page's own meter rate): a strip changed once is
// on the page at once, one changed on and on moves there ten times a
// second, and the loop never holds more than one state a strip.
//
// Thread contract: post and close from any thread; post never waits (a
// short lock). The sink runs on the sender's own thread, never under the
// lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/control/control_port.h"
#include "base/clock.h"

namespace app {

class ControlEvents {
 public:
  static constexpr base::Clock::duration kGap = std::chrono::milliseconds(100);
  // Strips whose state may wait at once (the mixer has far fewer); the
  // state of a further one is dropped.
  static constexpr std::size_t kStrips = 1024;

  // The states that waited, one a strip, in the order the strips came.
  using Sink = std::function<void(const std::vector<ControlResult>&)>;
  ControlEvents(base::Clock& clock, Sink sink);
  ~ControlEvents();
  ControlEvents(const ControlEvents&) = delete;
  ControlEvents& operator=(const ControlEvents&) = delete;

  // The strip's new state, to be sent; replaces one of it still waiting
  // (in its place).
  void post(const ControlResult& r);
  // Sends nothing more (the page is gone): what waits and what comes is
  // dropped. Waits for a send in progress.
  void close();

 private:
  void run(std::stop_token stop);

  base::Clock& clock_;
  const Sink sink_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool closed_ = false;                                           // guarded by mu_
  std::vector<ControlResult> waiting_;  // guarded by mu_: one a strip, in the order they came
  std::jthread sender_;  // last: started when all above exists
};

}  // namespace app
