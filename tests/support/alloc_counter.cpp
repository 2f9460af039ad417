#include "support/alloc_counter.h"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/rt.h"

namespace {
std::atomic<std::uint64_t> gAudioAllocs{0};

// Where the first allocation since the last reset was made: a count alone
// does not say which of the threads' paths allocated, and a rare one (a
// loaded machine's) is seldom seen twice.
constexpr int kTraceDepth = 32;
std::atomic<bool> gTracing{false};
std::atomic<int> gTraceLength{0};
void* gTrace[kTraceDepth];
// backtrace() loads its unwinder on first use, which allocates: done once here
// and not inside an allocation.
[[maybe_unused]] const int gUnwinderLoaded = [] {
  void* frame[1];
  return backtrace(frame, 1);
}();

inline void note() {
  if (!base::inAudioWork()) return;
  gAudioAllocs.fetch_add(1, std::memory_order_relaxed);
  bool idle = false;
  if (!gTracing.load(std::memory_order_relaxed) && gTracing.compare_exchange_strong(idle, true)) {
    gTraceLength.store(backtrace(gTrace, kTraceDepth), std::memory_order_release);
  }
}
}  // namespace

namespace testsupport {
std::uint64_t audioAllocs() {
  const std::uint64_t n = gAudioAllocs.load();
  // Printed once per reset, for the report of the check that reads it.
  if (const int len = gTraceLength.exchange(0, std::memory_order_acquire); n > 0 && len > 0) {
    std::fputs("the first allocation inside audio work since the last reset was made at:\n", stderr);
    backtrace_symbols_fd(gTrace, len, 2);
  }
  return n;
}
void resetAudioAllocs() {
  gAudioAllocs.store(0);
  gTraceLength.store(0);
  gTracing.store(false);
}
}  // namespace testsupport

void* operator new(std::size_t n) {
  note();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  note();
  const auto al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  if (p) note();
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

// Sanitizers bring their own malloc; clang does not define GCC's macros.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORV_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SORV_SANITIZER_MALLOC 1
#endif
#endif

#ifndef SORV_SANITIZER_MALLOC
// C allocations made by libraries on audio threads count too.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t m) {
  note();
  return __libc_calloc(n, m);
}
void* realloc(void* p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p) note();
  __libc_free(p);
}
}
#endif
