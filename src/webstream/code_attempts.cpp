/*
 * Keeps one throttle entry per address behind one mutex. wait reports the remaining shut-out and
 * marks the address as seen, failed counts wrong codes in one-second windows and lengthens the
 * shut-out, and succeeded drops the entry. A caller asks wait before checking a code, then reports
 * failed or succeeded.
 */
#include "webstream/code_attempts.h"

#include <algorithm>

#include "webstream/bounded_map.h"

namespace webstream {

CodeAttempts::Clock::duration CodeAttempts::wait(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return Clock::duration::zero();
  // A stale entry is erased on the spot, so the map shrinks as quiet addresses come back.
  if (forgotten(it->second, now)) {
    entries_.erase(it);
    return Clock::duration::zero();
  }
  it->second.last = now;
  return std::max(it->second.blockedUntil - now, Clock::duration::zero());
}

void CodeAttempts::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard l(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    // The longest quiet goes, an address still waiting only when all are.
    makeRoom(entries_, kAddressesRemembered, [&](const Entry& e) { return forgotten(e, now); },
             [&](const auto& a, const auto& b) {
               // Entries not shut out order before shut-out ones, then by oldest last-seen time.
               return std::pair(a.second.blockedUntil > now, a.second.last) <
                      std::pair(b.second.blockedUntil > now, b.second.last);
             });
    it = entries_.emplace(address, Entry{}).first;
  } else if (forgotten(it->second, now)) {
    // Resetting a stale entry brings its wait back to kFirstWait.
    it->second = Entry{};
  }
  Entry& e = it->second;
  e.last = now;
  if (now - e.windowStart >= std::chrono::seconds(1)) {
    e.windowStart = now;
    e.inWindow = 0;
  }
  // Five failures within a second return here; the sixth shuts the address out for nextWait (1 s
  // at first) and doubles it: 2, 4, 8, 16, then 30 s, since 32 is capped. The window restarts at
  // blockedUntil, so counting starts again after the shut-out.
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

}  // namespace webstream
