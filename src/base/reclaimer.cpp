#include "base/reclaimer.h"

#include "base/assert_role.h"

#include <thread>
#include <utility>

namespace base {

// Ordering argument: every operation involved is seq_cst, so all of them sit
// in one total order. A writer swaps the pointer, bumps the epoch and scans
// the slots; a reader announces its epoch and then loads pointers. Either the
// scan comes after the announcement (the object is kept), or the reader's
// loads come after the swap and see the new pointer. (Fences would do with
// acquire loads, but ThreadSanitizer does not model them.)

Reader::Reader(Reader&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), slot_(o.slot_) {}

Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    this->~Reader();
    owner_ = std::exchange(o.owner_, nullptr);
    slot_ = o.slot_;
  }
  return *this;
}

Reader::~Reader() {
  if (!owner_) return;
  auto& s = owner_->slots_[slot_];
  s.epoch.store(0, std::memory_order_release);
  s.taken.store(false, std::memory_order_release);
}

void Reader::enter() noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  auto& s = owner_->slots_[slot_];
  s.epoch.store(owner_->epoch_.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
}

void Reader::leave() noexcept { owner_->slots_[slot_].epoch.store(0, std::memory_order_release); }

void Reader::waitOut() const noexcept {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  if (!owner_) return;
  const auto& s = owner_->slots_[slot_];
  // Periods entered from now on announce a later epoch than `mark`.
  const std::uint64_t mark = owner_->epoch_.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const std::uint64_t e = s.epoch.load(std::memory_order_seq_cst);
    if (e == 0 || e > mark) return;
    std::this_thread::yield();
  }
}

Reclaimer::Reclaimer() = default;

Reclaimer::~Reclaimer() {
  for (auto& r : retired_) r.del(r.p);
}

std::optional<Reader> Reclaimer::reader() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  for (std::size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (slots_[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return Reader(this, i);
    }
  }
  return std::nullopt;
}

void Reclaimer::retire(void* p, void (*del)(void*)) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  {
    std::lock_guard lk(mu_);
    // Epoch E: readers that announced E or less may hold p.
    retired_.push_back({p, del, epoch_.fetch_add(1, std::memory_order_seq_cst)});
  }
  collect();
}

std::size_t Reclaimer::collect() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  std::vector<Retired> ready;
  std::size_t left = 0;
  {
    std::lock_guard lk(mu_);
    if (retired_.empty()) return 0;
    std::uint64_t oldest = UINT64_MAX;
    for (auto& s : slots_) {
      const auto e = s.epoch.load(std::memory_order_seq_cst);
      if (e != 0 && e < oldest) oldest = e;
    }
    std::vector<Retired> keep;
    for (auto& r : retired_) (r.epoch < oldest ? ready : keep).push_back(r);
    retired_.swap(keep);
    left = retired_.size();
  }
  // Deleters may do control-thread work of their own; never under mu_.
  for (auto& r : ready) r.del(r.p);
  return left;
}

bool Reclaimer::drain(std::chrono::milliseconds limit) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (collect() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace base
