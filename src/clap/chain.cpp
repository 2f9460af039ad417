#include "clap/chain.h"

#include <chrono>
#include <thread>

namespace clap {

Chain::~Chain() { closeAll(); }

void Chain::process(std::span<float> left, std::span<float> right) noexcept {
  // seq_cst on both sides: either this block sees the new snapshot, or the
  // writer sees the block running and waits for it.
  blocks_.fetch_add(1, std::memory_order_seq_cst);
  if (const Snapshot* s = current_.load(std::memory_order_seq_cst)) {
    for (Instance* inst : s->items) inst->ProcessInPlace(left, right);
  }
  blocks_.fetch_add(1, std::memory_order_seq_cst);
}

base::Result<void> Chain::put(int index, std::unique_ptr<Instance> inst) {
  if (index < 0 || static_cast<std::size_t>(index) > owned_.size()) {
    if (inst) inst->Close();
    return base::errorf("fx slot {} out of range", index);
  }
  std::vector<std::unique_ptr<Instance>> gone;
  if (static_cast<std::size_t>(index) == owned_.size()) {
    owned_.push_back(std::move(inst));
  } else {
    gone.push_back(std::move(owned_[index]));
    owned_[index] = std::move(inst);
  }
  retire(std::move(gone), publish());
  return {};
}

base::Result<void> Chain::remove(int index) {
  if (index < 0 || static_cast<std::size_t>(index) > owned_.size()) {
    return base::errorf("fx slot {} out of range", index);
  }
  if (static_cast<std::size_t>(index) == owned_.size()) return {};
  std::vector<std::unique_ptr<Instance>> gone;
  gone.push_back(std::move(owned_[index]));
  owned_.erase(owned_.begin() + index);
  retire(std::move(gone), publish());
  return {};
}

void Chain::closeAll() {
  if (owned_.empty() && !live_) return;
  std::vector<std::unique_ptr<Instance>> gone = std::move(owned_);
  owned_.clear();
  retire(std::move(gone), publish());
}

bool Chain::publish() {
  std::unique_ptr<Snapshot> next;
  if (!owned_.empty()) {
    next = std::make_unique<Snapshot>();
    for (const auto& i : owned_) next->items.push_back(i.get());
  }
  current_.store(next.get(), std::memory_order_seq_cst);
  const bool quiet = quiesce();
  // A block stuck in a plug-in may still read the old snapshot: leak it then.
  if (!quiet) (void)live_.release();
  live_ = std::move(next);
  return quiet;
}

bool Chain::quiesce() const {
  const std::uint64_t seen = blocks_.load(std::memory_order_seq_cst);
  if ((seen & 1) == 0) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuiesceLimitMs);
  while (blocks_.load(std::memory_order_seq_cst) == seen) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void Chain::retire(std::vector<std::unique_ptr<Instance>> gone, bool quiet) {
  // Unless the block that could still run them never ended, in which case
  // they are left open rather than closed under the plug-in.
  for (auto& inst : gone) {
    if (!inst) continue;
    if (quiet) {
      inst->Close();
    } else {
      (void)inst.release();
    }
  }
}

}  // namespace clap
