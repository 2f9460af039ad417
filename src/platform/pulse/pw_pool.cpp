#include "platform/pulse/pw_pool.h"

namespace pulse {

PwPool::PwPool(std::unique_ptr<PwConnection> shared) : shared_(std::move(shared)) {}

base::Result<std::shared_ptr<PwConnection>> PwPool::acquire(bool own, std::chrono::milliseconds limit) {
  int number = 0;
  {
    std::lock_guard lk(mu_);
    if (!own && shared_ && shared_->alive()) return shared_;
    number = ++made_;
  }
  // Connecting waits for the server: without the lock, so a caller that
  // finds the shared connection alive never queues behind it.
  auto c = PwConnection::connect(limit, number);
  if (!c) return c.error();
  std::shared_ptr<PwConnection> made(std::move(*c));
  if (own) return made;
  std::lock_guard lk(mu_);
  // Another caller may have connected it again meanwhile: one shared
  // connection for all.
  if (!shared_ || !shared_->alive()) shared_ = made;
  return shared_;
}

}  // namespace pulse
