// Connections of a load generator that cannot bind an address (wrk) coming
// from many hosts: nftables in side B of a NetnsPair gives each new TCP
// connection to `port` the next source address of `from` in turn (addresses
// side A routes back to, such as NetnsPair::hosts(B, n)), so n x c
// connections arrive as c from each of n addresses.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "support/netns.h"

// Replaces the rule of an earlier call. False when nft fails.
inline bool spreadSources(const testsupport::NetnsPair& ns, int port, const std::vector<std::string>& from) {
  std::string map;
  for (std::size_t i = 0; i < from.size(); ++i) map += (i ? ", " : "") + std::to_string(i) + " : " + from[i];
  const std::string t = "ip sorvspread";
  const std::string rules = "add table " + t + "; flush table " + t + "; add chain " + t +
                            " post { type nat hook postrouting priority srcnat; }; add rule " + t +
                            " post tcp dport " + std::to_string(port) + " snat ip to numgen inc mod " +
                            std::to_string(from.size()) + " map { " + map + " }";
  return std::system((ns.exec(testsupport::NetnsPair::B) + "nft '" + rules + "' >/dev/null 2>&1").c_str()) == 0;
}
