/*
 * Keeps the current budget end per thread; each scope saves the end it replaces and restores it
 * when it ends, so nested budgets unwind in order.
 */
#include "base/wait_budget.h"

#include <algorithm>

namespace base {

namespace {

thread_local std::optional<WaitBudget::clock::time_point> tEnd;

}  // namespace

WaitBudget::WaitBudget(milliseconds limit) : outer_(tEnd) {
  const auto mine = clock::now() + limit;
  tEnd = outer_ ? std::min(*outer_, mine) : mine;
}

WaitBudget::~WaitBudget() { tEnd = outer_; }

WaitBudget::milliseconds WaitBudget::left(milliseconds own) {
  if (!tEnd) return own;
  const auto rest = std::chrono::ceil<milliseconds>(*tEnd - clock::now());
  // With 30 ms left and own 500 ms, this gives 30 ms.
  return std::max(milliseconds(1), std::min(rest, own));
}

std::optional<WaitBudget::clock::time_point> WaitBudget::end() { return tEnd; }

}  // namespace base
