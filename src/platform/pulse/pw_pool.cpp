#include "platform/pulse/pw_pool.h"

namespace pulse {

PwPool::PwPool(std::unique_ptr<PwConnection> shared) : shared_(std::move(shared)) {}

base::Result<std::shared_ptr<PwConnection>> PwPool::acquire(bool own, std::chrono::milliseconds limit) {
  std::lock_guard lk(mu_);
  if (!own && shared_ && shared_->alive()) return shared_;
  auto c = PwConnection::connect(limit, ++made_);
  if (!c) return c.error();
  std::shared_ptr<PwConnection> made(std::move(*c));
  if (!own) shared_ = made;
  return made;
}

}  // namespace pulse
