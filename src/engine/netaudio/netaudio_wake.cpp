/*
 * Wraps a nonblocking eventfd: notify writes only when no wake-up is pending, drain reads the
 * counter back to zero, and the destructor closes it.
 */
#include "engine/netaudio/netaudio_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace engine {

netWake::netWake() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

netWake::~netWake() {
  if (fd_ >= 0) ::close(fd_);
}

void netWake::notify() noexcept {
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void netWake::drain() noexcept {
  std::uint64_t v = 0;
  (void)!::read(fd_, &v, sizeof v);
}

}  // namespace engine
