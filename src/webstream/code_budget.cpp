#include "webstream/code_budget.h"

#include <algorithm>

#include "webstream/bounded_map.h"

namespace webstream {

CodeBudget::Clock::duration CodeBudget::wait(const std::string& address, int wrong, Clock::time_point now) {
  std::lock_guard l(mu_);
  if (auto a = admitted_.find(address); a != admitted_.end()) {
    if (a->second > now) return Clock::duration::zero();
    admitted_.erase(a);
  }
  const bool open = nextCheck() <= now;
  auto mine = line_.find(address);
  if (mine == line_.end()) {
    // Past the bound the last in line goes, not those about to be checked.
    makeRoom(line_, kAddressesRemembered, [&](const Waiting& w) { return now - w.asked >= kTurnHeld; },
             [](const auto& a, const auto& b) { return b.second.before(a.second); });
    mine = line_.emplace(address, Waiting{wrong, 0, now, now}).first;
  }
  Waiting& self = mine->second;
  self.wrong = wrong;
  self.asked = now;
  // Its asks so far, this one not counted: each in line asks in turn.
  const bool first = open && std::none_of(line_.begin(), line_.end(), [&](const auto& kv) {
    return kv.first != address && now - kv.second.asked < kTurnHeld && kv.second.before(self);
  });
  if (first) {
    line_.erase(mine);
    return Clock::duration::zero();
  }
  ++self.asks;
  return open ? std::chrono::seconds(1) : nextCheck() - now;
}

void CodeBudget::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  spent_ = std::max(spent_, now) + kEvery;
  admitted_.erase(address);
}

void CodeBudget::succeeded(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  line_.erase(address);
  makeRoom(admitted_, kAddressesRemembered, [&](Clock::time_point until) { return until <= now; },
           [](const auto& a, const auto& b) { return a.second < b.second; });
  admitted_[address] = now + kAdmittedFor;
}

}  // namespace webstream
