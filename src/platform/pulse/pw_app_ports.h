// What an application capture in PipeWire's graph links: the process a
// program's stream node belongs to, and which of the capture's two inputs
// each of the node's output ports feeds.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pulse {

// What the graph tells about a program's stream node.
struct StreamNodeFacts {
  // The node belongs to a client of the pulse server (client.api
  // "pipewire-pulse"): the graph sees the pulse server's process behind it.
  bool viaPulse = false;
  std::int64_t nodeSecPid = 0;  // pipewire.sec.pid among the node's properties
  std::int64_t appPid = 0;      // application.process.id, as the client reported it
  std::int64_t clientSecPid = 0;  // the server's record of the client's process
};

// The process behind the node, the server's record before the client's
// word: a native client's own process; for the pulse server's streams, the
// process of the pulse client as that server recorded or the client
// reported it. 0 when unknown.
std::int64_t programPid(const StreamNodeFacts& f);

// One DSP output port of a program's stream node.
struct ProgramPort {
  std::uint32_t id = 0;
  std::string channel;  // audio.channel: "FL", "MONO", "AUX0" ...
};

enum class Side { Left, Right, Both };

// The capture's inputs each port feeds, in port order. A node playing to a
// stereo or wider sink gives its front left and right (the fronts carry a
// stereo program whole; the other channels of a wider sink are upmixes of
// them or a surround mix's rest); mono feeds both. Without front or mono
// ports, a centre feeds both; without one either (positions the graph does
// not name), one port feeds both and of more, the first two by id are left
// and right.
std::vector<std::pair<std::uint32_t, Side>> sidesOf(std::vector<ProgramPort> ports);

}  // namespace pulse
