/*
 * Pure helpers for the application capture: programPid() picks the process behind a stream node
 * from its recorded ids, and sidesOf() maps a node's output ports to the capture's left and right
 * inputs.
 */
#include "platform/pulse/pw_app_ports.h"

#include <algorithm>

namespace pulse {

std::int64_t programPid(const StreamNodeFacts& f) {
  // For a pulse-server node the client record names that server's process, so it is skipped.
  if (!f.viaPulse && f.clientSecPid > 0) return f.clientSecPid;
  if (f.nodeSecPid > 0) return f.nodeSecPid;
  // Negative reported ids clamp to 0, meaning unknown.
  return std::max<std::int64_t>(f.appPid, 0);
}

std::vector<std::pair<std::uint32_t, Side>> sidesOf(std::vector<ProgramPort> ports) {
  // Sorting by id makes the fallback stable: e.g. AUX1 port 71 and AUX0 port 70 map to 70 Left, 71
  // Right.
  std::sort(ports.begin(), ports.end(), [](const ProgramPort& a, const ProgramPort& b) { return a.id < b.id; });
  std::vector<std::pair<std::uint32_t, Side>> out;
  for (const auto& p : ports) {
    if (p.channel == "FL") out.emplace_back(p.id, Side::Left);
    if (p.channel == "FR") out.emplace_back(p.id, Side::Right);
    if (p.channel == "MONO") out.emplace_back(p.id, Side::Both);
  }
  if (!out.empty()) return out;
  const auto centre = std::find_if(ports.begin(), ports.end(), [](const ProgramPort& p) { return p.channel == "FC"; });
  if (centre != ports.end()) return {{centre->id, Side::Both}};
  if (ports.size() == 1) return {{ports[0].id, Side::Both}};
  if (ports.size() >= 2) return {{ports[0].id, Side::Left}, {ports[1].id, Side::Right}};
  return out;
}

}  // namespace pulse
