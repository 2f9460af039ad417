// Runs a step whose exceptions must not leave the thread (an I/O thread, a
// pool thread): what it throws is logged with `who` and reported as false.
//
// Threads: any.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <string_view>

namespace base {

template <class F>
bool runGuarded(std::string_view who, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    try {
      fmt::print("[{}] failed: {}\n", who, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      fmt::print("[{}] failed: unknown exception\n", who);
    } catch (...) {
    }
  }
  return false;
}

}  // namespace base
