#include "webstream/code_attempts.h"

#include <algorithm>

namespace webstream {

CodeAttempts::Clock::duration CodeAttempts::wait(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end() || it->second.blockedUntil <= now) return Clock::duration::zero();
  return it->second.blockedUntil - now;
}

void CodeAttempts::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    makeRoom(now);
    it = entries_.emplace(address, Entry{}).first;
  } else if (now - it->second.last >= kForget && it->second.blockedUntil <= now) {
    it->second = Entry{};
  }
  Entry& e = it->second;
  e.last = now;
  if (now - e.windowStart >= std::chrono::seconds(1)) {
    e.windowStart = now;
    e.inWindow = 0;
  }
  if (++e.inWindow <= kPerSecond) return;
  e.blockedUntil = now + e.nextWait;
  e.nextWait = std::min(e.nextWait * 2, kLongestWait);
  e.inWindow = 0;
  e.windowStart = e.blockedUntil;
}

void CodeAttempts::succeeded(const std::string& address) {
  std::lock_guard l(mu_);
  entries_.erase(address);
}

void CodeAttempts::makeRoom(Clock::time_point now) {
  if (entries_.size() < kAddresses) return;
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last >= kForget && kv.second.blockedUntil <= now; });
  if (entries_.size() < kAddresses) return;
  // The longest quiet goes, an address still waiting only when all are.
  entries_.erase(std::min_element(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
    return std::pair(a.second.blockedUntil > now, a.second.last) < std::pair(b.second.blockedUntil > now, b.second.last);
  }));
}

}  // namespace webstream
