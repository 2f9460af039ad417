#include "clap/chain.h"

#include <chrono>

#include "base/assert_role.h"

namespace clap {

Chain::Chain()
    : ownRc_(std::make_unique<base::Reclaimer>()),
      rc_(*ownRc_),
      ownReader_(*ownRc_->reader()),  // a fresh reclaimer always has a free slot
      current_(rc_) {}

Chain::Chain(base::Reclaimer& rc) : rc_(rc), current_(rc_) {}

Chain::~Chain() { closeAll(); }

void Chain::process(std::span<float> left, std::span<float> right) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  const bool own = ownReader_.valid();
  if (own) ownReader_.enter();
  if (const Snapshot* s = current_.load()) {
    for (const auto& inst : s->items) inst->ProcessInPlace(left, right);
  }
  if (own) ownReader_.leave();
}

base::Result<void> Chain::put(std::int64_t index, std::unique_ptr<Instance> inst) {
  if (index < 0 || static_cast<std::size_t>(index) > owned_.size()) {
    if (inst) inst->Close();
    return base::errorf("fx slot {} out of range", index);
  }
  // The last holder's release closes it (~Instance).
  std::shared_ptr<Instance> shared(std::move(inst));
  if (static_cast<std::size_t>(index) == owned_.size()) {
    owned_.push_back(std::move(shared));
  } else {
    auto& at = owned_[static_cast<std::size_t>(index)];
    at->CloseGUI();
    at = std::move(shared);
  }
  publish();
  return {};
}

base::Result<void> Chain::remove(std::int64_t index) {
  if (index < 0 || static_cast<std::size_t>(index) > owned_.size()) {
    return base::errorf("fx slot {} out of range", index);
  }
  if (static_cast<std::size_t>(index) == owned_.size()) return {};
  owned_[static_cast<std::size_t>(index)]->CloseGUI();
  owned_.erase(owned_.begin() + index);
  publish();
  return {};
}

void Chain::closeAll() {
  if (owned_.empty() && current_.load() == nullptr) return;
  for (const auto& inst : owned_) inst->CloseGUI();
  owned_.clear();
  publish();
}

void Chain::publish() {
  std::unique_ptr<Snapshot> next;
  if (!owned_.empty()) next = std::make_unique<Snapshot>(Snapshot{owned_});
  // The old snapshot holds the instances that left owned_: they close when
  // the reclaimer frees it (and no control task holds them any more).
  current_.publish(std::move(next));
  if (ownRc_) (void)rc_.drain(std::chrono::milliseconds(kQuiesceLimitMs));
}

}  // namespace clap
