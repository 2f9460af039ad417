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
//     memory_order_seq_cst (a plain load on x86-64); Published<T> and
//     Lent<T> do so.
//   - Published<T>::load(): any thread inside a period of a reader of the
//     same Reclaimer (or a control thread that serialises with the writers).
//   - Published<T>::publish() and Published<T>::Writer: control threads,
//     serialised by the caller's lock.
//   - Lent<T>: the same, for a pointer its lender owns and retires.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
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

// An atomic pointer to a T that audio threads reach inside their periods;
// replaced values are retired, the current one is freed with the Published.
// T is const for snapshots that never change once published; a mutable T
// (a ring, a sender) is one whose own members are safe to share.
template <class T>
class Published {
 public:
  class Writer;

  explicit Published(Reclaimer& r) : r_(r) {}
  ~Published() { delete p_.load(std::memory_order_relaxed); }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // The current value or nullptr; valid until the caller's period ends.
  T* load() const noexcept { return p_.load(std::memory_order_seq_cst); }

  // Replaces the value (nullptr clears it); the old one is retired.
  void publish(std::unique_ptr<T> v) { Writer(*this).replace(std::move(v)); }

 private:
  Reclaimer& r_;
  std::atomic<T*> p_{nullptr};
};

// One control thread's change of a Published<T>: the value it replaces stays
// reachable by the writer (to stop it, say) and is retired when the scope
// ends. Writers of one Published are serialised by the caller's lock.
template <class T>
class Published<T>::Writer {
 public:
  explicit Writer(Published& p) noexcept : p_(p) {}
  ~Writer() { p_.r_.retire(old_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Publishes `v` and returns the value it replaced, alive until the scope
  // ends. A value an earlier call here replaced is retired at once.
  T* replace(std::unique_ptr<T> v) {
    p_.r_.retire(std::exchange(old_, p_.p_.exchange(v.release(), std::memory_order_seq_cst)));
    return old_;
  }

 private:
  Published& p_;
  T* old_ = nullptr;
};

// A pointer to a T that a control task owns and lends to audio threads for a
// while (an alignment take's recorder): the owner takes it back and retires
// it itself, so the holder of the pointer never frees it.
template <class T>
class Lent {
 public:
  // As Published<T>::load().
  T* load() const noexcept { return p_.load(std::memory_order_seq_cst); }
  // Control threads: lends `v` (nullptr: nothing).
  void lend(T* v) noexcept { p_.store(v, std::memory_order_seq_cst); }
  // Control threads: clears the pointer if it still names `v`. Retire v
  // afterwards: a reader inside its period may still hold it.
  void takeBack(T* v) noexcept { p_.compare_exchange_strong(v, nullptr, std::memory_order_seq_cst); }

 private:
  std::atomic<T*> p_{nullptr};
};

// A fixed set of Published<T>, one per index (a channel's ring into each bus).
template <class T, std::size_t N>
class PublishedArray {
 public:
  explicit PublishedArray(Reclaimer& r) : a_(make(r, std::make_index_sequence<N>{})) {}

  Published<T>& operator[](std::size_t i) noexcept { return a_[i]; }
  const Published<T>& operator[](std::size_t i) const noexcept { return a_[i]; }
  auto begin() noexcept { return a_.begin(); }
  auto end() noexcept { return a_.end(); }
  auto begin() const noexcept { return a_.begin(); }
  auto end() const noexcept { return a_.end(); }

 private:
  template <std::size_t... I>
  static std::array<Published<T>, N> make(Reclaimer& r, std::index_sequence<I...>) {
    return {{one(r, I)...}};
  }
  static Published<T> one(Reclaimer& r, std::size_t) { return Published<T>(r); }
  std::array<Published<T>, N> a_;
};

}  // namespace base
