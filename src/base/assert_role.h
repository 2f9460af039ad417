// Checks that a function runs on the thread its header names.
//
// SORV_ASSERT_ROLE(base::ThreadRole::Audio) at the entry of a function fails
// when the calling thread's role (base::threadRole) is another one;
// SORV_ASSERT_NOT_ROLE(r, ...) fails when it is one of those named (control
// functions that lock, allocate or wait say "never an audio thread" this way). A failure prints the
// role expected, the role found and the function, then aborts.
//
// The function is named by __PRETTY_FUNCTION__ (GCC and Clang): Debian's
// Clang has no std::source_location with libstdc++.
// Live in debug builds and in builds with SORV_CHECK_ROLES (CMake's
// SORV_ROLE_CHECKS, on whenever the tests are built); in release builds
// without it the checks compile to nothing, so an audio thread never pays for
// them nor prints.
#pragma once

#include <initializer_list>

#include "base/rt.h"

namespace base {

// Prints "thread role: <where> expects the <expected> role, called on a thread
// of role <found>" (or "<where> must not run on a thread of role <found>") and
// aborts.
[[noreturn]] void roleMismatch(ThreadRole expected, bool negated, const char* where) noexcept;

inline bool roleAmong(ThreadRole r, std::initializer_list<ThreadRole> roles) noexcept {
  for (ThreadRole x : roles) {
    if (x == r) return true;
  }
  return false;
}

}  // namespace base

#if !defined(NDEBUG) || defined(SORV_CHECK_ROLES)
#define SORV_ASSERT_ROLE(role)                 \
  (::base::threadRole() == (role) ? void() \
                                  : ::base::roleMismatch((role), false, __PRETTY_FUNCTION__))
#define SORV_ASSERT_NOT_ROLE(...)                                           \
  (!::base::roleAmong(::base::threadRole(), {__VA_ARGS__})                    \
       ? void()                                                               \
       : ::base::roleMismatch(::base::threadRole(), true, __PRETTY_FUNCTION__))
#else
#define SORV_ASSERT_ROLE(role) void()
#define SORV_ASSERT_NOT_ROLE(...) void()
#endif
