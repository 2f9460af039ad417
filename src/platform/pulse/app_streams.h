// Applications playing audio: the server's sink inputs with the process
// behind each, the sinks they play on, and whether monitor streams of single
// sink inputs work on this server.
//
// Thread contract: listAppStreams runs with the loop locked (control
// threads); the process helpers read /proc and may run on any control
// thread; probeAppCapture opens a connection of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pulse/context.h"
#include "platform/pulse/loop.h"

namespace pulse {

// One stream an application plays (a sink input).
struct AppStream {
  std::uint32_t index = 0;  // the sink input
  std::uint32_t sink = 0;   // the sink it plays on
  std::string sinkName;     // the server's name of that sink
  std::string monitor;      // that sink's monitor source
  bool onDefault = false;   // that sink is the server's default
  // The process behind the stream by the rule of programPid (pw_app_ports.h):
  // the server's own record of it (PipeWire's security label) when there is
  // one, else what the client reported; 0 when neither is known.
  std::int64_t pid = 0;
  std::string binary;  // application.process.binary, as the client reported
  bool corked = false;
};

// Every sink input, in the server's order. The loop must be locked.
base::Result<std::vector<AppStream>> listAppStreams(const Loop& l, milliseconds limit = kQueryLimit);
// The same on the context's control connection.
base::Result<std::vector<AppStream>> listAppStreams(Context& ctx);

// The base name of the process's program (/proc/<pid>/exe); empty when the
// process is gone or not readable.
std::string processName(std::int64_t pid);
// Whether `pid` is `root` or one of its descendants (by parent links).
bool inProcessTree(std::int64_t pid, std::int64_t root);

// Opens a silent stream of our own on the default sink and a monitor stream
// of just that stream: true when the monitor becomes ready. False without a
// server, without a sink, or when the server refuses such monitors; waits
// at most kConnectLimit in all.
bool probeAppCapture();

}  // namespace pulse
