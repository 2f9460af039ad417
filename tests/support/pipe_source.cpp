#include "support/pipe_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace testsupport {

PipeSource::PipeSource() {
  feeder_ = std::thread([this] {
    // Never blocks: the server may open its end late, or not read. A
    // partial write continues where it stopped, so frames stay whole.
    int fd = -1;
    std::vector<float> chunk(480 * 4);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.1f * static_cast<float>(i % 4 + 1);
    const auto* bytes = reinterpret_cast<const char*>(chunk.data());
    const std::size_t size = chunk.size() * sizeof(float);
    std::size_t at = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      if (fd < 0) fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
      for (std::size_t left = size; fd >= 0 && left > 0;) {
        const auto n = write(fd, bytes + at, std::min(left, size - at));
        if (n <= 0) break;
        at = (at + static_cast<std::size_t>(n)) % size;
        left -= static_cast<std::size_t>(n);
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    if (fd >= 0) close(fd);
  });
}

PipeSource::~PipeSource() {
  stop_ = true;
  feeder_.join();
}

}  // namespace testsupport
