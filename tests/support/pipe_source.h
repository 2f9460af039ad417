// A 4-channel pipe source of the test's own on the private sound server, fed
// in real time (10 ms a write) from a thread: a multi-channel capture
// device whose channels carry 0.1, 0.2, 0.3 and 0.4.
//
// Thread contract: made and destroyed on a test thread; the feeder thread
// is its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/pulse_env.h"

namespace testsupport {

struct PipeSource {
  PipeSource();
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  std::string name = uniqueName("pipe4");
  std::string file = "/tmp/" + name;
  Module module{"module-pipe-source source_name=" + name + " file=" + file +
                " format=float32le rate=48000 channels=4"};

 private:
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

}  // namespace testsupport
