// A request to stop a measurement that runs on a page call: the run clears
// it as it starts and looks at it between steps; a cancel call sets it from
// any other thread.
#pragma once

#include <atomic>

namespace app {

class CancelFlag {
 public:
  void clear() { on_ = false; }
  void request() { on_ = true; }
  bool requested() const { return on_; }

 private:
  std::atomic<bool> on_{false};
};

}  // namespace app
