/*
 * Keeps one mutex-guarded state shared by all addresses. failed moves the spent_ horizon kEvery on
 * per wrong code. wait uses nextCheck and the line_ map to decide whether this address's code may
 * be checked now. succeeded clears the address's records and admits it for kAdmittedFor. A caller
 * asks wait first, checks the code only on zero, then reports failed or succeeded.
 */
#include "webstream/code_budget.h"

#include <algorithm>

#include "webstream/bounded_map.h"

namespace webstream {

int CodeBudget::wrongCodes(const std::string& address, Clock::time_point now) const {
  const auto it = wrong_.find(address);
  return it == wrong_.end() || now - it->second.last >= kWrongRemembered ? 0 : it->second.count;
}

CodeBudget::Clock::duration CodeBudget::wait(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  if (auto a = admitted_.find(address); a != admitted_.end()) {
    // An admitted address skips the line. An expired admission is dropped, and the address then
    // queues like any other.
    if (a->second > now) return Clock::duration::zero();
    admitted_.erase(a);
  }
  auto mine = line_.find(address);
  if (mine == line_.end()) {
    // Past the bound the last in line goes, not those about to be checked.
    makeRoom(line_, kAddressesRemembered, [&](const Place& p) { return !p.held(now); },
             [](const auto& a, const auto& b) { return b.second.before(a.second); });
    mine = line_.emplace(address, Place{0, now, now, 0}).first;
  }
  Place& self = mine->second;
  if (!self.held(now)) {
    self.since = now;  // it left the line: back at its end
    self.asks = 0;
  } else if (now < self.due) {
    if (++self.asks > kAsksPerTurn) {
      self.since = now;  // asking out of turn: no page waits like that
      self.asks = 0;
    }
  } else {
    self.asks = 0;
  }
  // Refreshed on every ask, so once its last wrong code is an hour old the address moves ahead of
  // those with wrong codes.
  self.wrong = wrongCodes(address, now);
  const bool open = nextCheck() <= now;
  // Only places still held count as rivals, so a page that stopped asking holds no one up.
  const bool first = open && std::none_of(line_.begin(), line_.end(), [&](const auto& kv) {
    return kv.first != address && kv.second.held(now) && kv.second.before(self);
  });
  if (first) {
    // The granted address leaves the line; its next ask starts a new place at the end.
    line_.erase(mine);
    return Clock::duration::zero();
  }
  // nextCheck is spent_ minus 87 s. With spent_ at now+90 s, nextCheck is now+3 s and the page is
  // told 3 s; a 0.2 s gap rounds up to 1 s. When checks are open but another is first, the page is
  // told 1 s.
  const Clock::duration told =
      open ? std::chrono::seconds(1)
           : Clock::duration(std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(nextCheck() - now)));
  self.due = now + told;
  return told;
}

void CodeBudget::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  // Starting from now lets an idle budget refill without saving up more than kBudget. Thirty
  // failures at t put spent_ at t+90 s and nextCheck at t+3 s, so the 31st waits 3 s.
  spent_ = std::max(spent_, now) + kEvery;
  admitted_.erase(address);
  const auto lapsed = [&](const Wrong& w) { return now - w.last >= kWrongRemembered; };
  auto it = wrong_.find(address);
  if (it == wrong_.end()) {
    makeRoom(wrong_, kAddressesRemembered, lapsed,
             [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    it = wrong_.emplace(address, Wrong{}).first;
  } else if (lapsed(it->second)) {
    it->second = Wrong{};
  }
  ++it->second.count;
  it->second.last = now;
}

void CodeBudget::succeeded(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  line_.erase(address);
  wrong_.erase(address);
  makeRoom(admitted_, kAddressesRemembered, [&](Clock::time_point until) { return until <= now; },
           [](const auto& a, const auto& b) { return a.second < b.second; });
  admitted_[address] = now + kAdmittedFor;
}

}  // namespace webstream
