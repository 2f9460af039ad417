#include "clap/pending_params.h"

namespace clap {

namespace {

void freeChain(PendingList* l) {
  while (l != nullptr) {
    PendingList* next = l->next;
    delete l;
    l = next;
  }
}

}  // namespace

PendingParams::~PendingParams() {
  delete pending_.load();
  freeChain(spent_.load());
}

void PendingParams::set(std::uint32_t id, double value) {
  std::lock_guard lk(mu_);
  // Reuse one list the audio thread gave back; free the rest.
  PendingList* spent = spent_.exchange(nullptr, std::memory_order_acq_rel);
  PendingList* fresh = spent != nullptr ? spent : new PendingList();
  if (spent != nullptr) freeChain(spent->next);

  // The audio thread may take cur at any time; we only read it, and a change
  // it already delivered may then be delivered again (values are absolute).
  const PendingList* cur = pending_.load(std::memory_order_acquire);
  fresh->count = 0;
  fresh->next = nullptr;
  bool found = false;
  if (cur != nullptr) {
    for (std::uint32_t i = 0; i < cur->count; ++i) {
      fresh->items[i] = cur->items[i];
      if (cur->items[i].id == id) {
        fresh->items[i].value = value;
        found = true;
      }
    }
    fresh->count = cur->count;
  }
  if (!found && fresh->count < kMaxPending) fresh->items[fresh->count++] = ParamChange{id, value};

  // Writers are serialised, so the old list is cur unless the audio thread
  // took it meanwhile (then null, and it is the audio thread's).
  delete pending_.exchange(fresh, std::memory_order_acq_rel);
}

void PendingParams::giveBack(PendingList* list) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  if (list == nullptr) return;
  PendingList* head = spent_.load(std::memory_order_relaxed);
  do {
    list->next = head;
  } while (!spent_.compare_exchange_weak(head, list, std::memory_order_release,
                                         std::memory_order_relaxed));
}

}  // namespace clap
