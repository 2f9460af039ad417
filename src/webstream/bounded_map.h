// Tables keyed by client address stay bounded however many addresses come:
// before one more entry goes in, a full table drops what is over, and when
// nothing is, the entry that matters least.
//
// Thread contract: the caller's lock guards the table.
#pragma once

#include <algorithm>
#include <cstddef>

namespace webstream {

// Addresses one such table remembers at most.
inline constexpr std::size_t kAddressesRemembered = 4096;

// Makes room for one more entry in `m` (at most `cap`): drops the entries
// `over` says are over, else the first by `less` (on map elements).
template <class Map, class Over, class Less>
void makeRoom(Map& m, std::size_t cap, Over over, Less less) {
  if (m.size() < cap) return;
  std::erase_if(m, [&](const auto& kv) { return over(kv.second); });
  if (m.size() >= cap) m.erase(std::min_element(m.begin(), m.end(), less));
}

}  // namespace webstream
