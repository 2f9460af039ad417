// Deferred reclamation for data that audio threads read (epoch style).
//
// Control threads publish immutable objects with one atomic pointer store and
// hand the replaced object to retire(). Audio threads read inside a period:
// each reader owns one of a fixed set of slots and marks the start and end of
// its period there (Reader::Period). A retired object is freed on a control
// thread once every reader that was inside a period when it was retired has
// left that period.
//
// Thread contract:
//   - Reclaimer::reader(), retire(), collect(), drain(): control threads only
//     (they lock and allocate). Never called from an audio thread.
//   - Reader::waitOut(): control threads (it waits for the reader).
//   - Reader::enter()/leave() and Reader::Period: the reader's own audio
//     thread; lock-free, wait-free and allocation-free. One period at a time
//     per reader; a Reader must not be shared by two threads at once.
//   - Pointers guarded by a Reclaimer are swapped and loaded with
//     memory_order_seq_cst (a plain load on x86-64); Published<T> does so.
//   - Published<T>::load(): any thread inside a period of a reader of the
//     same Reclaimer (or a control thread that serialises with the writers).
//   - Published<T>::publish(): control threads, serialised by the caller's lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

class Reclaimer;

// One reader slot. Move-only; releases its slot when destroyed (control thread).
class Reader {
 public:
  Reader() = default;
  Reader(Reader&& o) noexcept;
  Reader& operator=(Reader&& o) noexcept;
  ~Reader();

  bool valid() const noexcept { return owner_ != nullptr; }

  // Marks the start of a period: objects reachable now stay alive until leave().
  void enter() noexcept;
  void leave() noexcept;

  // Control thread: returns once this reader is outside the period it may
  // be in at the call, so that what it did there happens before the return;
  // a later period sees everything published before the call. Waits as long
  // as that period lasts.
  void waitOut() const noexcept;

  // Scope of one period.
  class Period {
   public:
    explicit Period(Reader& r) noexcept : r_(r) { r_.enter(); }
    ~Period() { r_.leave(); }
    Period(const Period&) = delete;
    Period& operator=(const Period&) = delete;

   private:
    Reader& r_;
  };

 private:
  friend class Reclaimer;
  Reader(Reclaimer* owner, std::size_t slot) : owner_(owner), slot_(slot) {}
  Reclaimer* owner_ = nullptr;
  std::size_t slot_ = 0;
};

class Reclaimer {
 public:
  static constexpr std::size_t kSlots = 256;

  Reclaimer();
  // Frees everything still retired; no reader may be inside a period.
  ~Reclaimer();
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  // A new reader slot, or nullopt when all kSlots are taken.
  std::optional<Reader> reader();

  // Frees `p` (with `del`) once no reader can still see it, then frees
  // whatever else became free. Call after `p` was unpublished.
  void retire(void* p, void (*del)(void*));
  template <class T>
  void retire(const T* p) {
    if (p) retire(const_cast<T*>(p), [](void* q) { delete static_cast<T*>(q); });
  }

  // Frees every retired object that no reader can see any more; returns how
  // many are still waiting.
  std::size_t collect();
  // collect() until nothing waits or `limit` passed; true when empty.
  bool drain(std::chrono::milliseconds limit);

 private:
  friend class Reader;
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> epoch{0};  // 0: not inside a period
    std::atomic<bool> taken{false};
  };
  struct Retired {
    void* p;
    void (*del)(void*);
    std::uint64_t epoch;
  };

  std::atomic<std::uint64_t> epoch_{1};
  std::array<Slot, kSlots> slots_;
  std::mutex mu_;
  std::vector<Retired> retired_;  // guarded by mu_
};

// An atomic pointer to an immutable T whose replaced values are retired.
template <class T>
class Published {
 public:
  explicit Published(Reclaimer& r) : r_(r) {}
  ~Published() { delete p_.load(std::memory_order_relaxed); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // The current value or nullptr; valid until the caller's period ends.
  const T* load() const noexcept { return p_.load(std::memory_order_seq_cst); }

  // Replaces the value (nullptr clears it); the old one is retired.
  void publish(std::unique_ptr<const T> v) {
    const T* old = p_.exchange(v.release(), std::memory_order_seq_cst);
    r_.retire(old);
  }

 private:
  Reclaimer& r_;
  std::atomic<const T*> p_{nullptr};
};

}  // namespace base
