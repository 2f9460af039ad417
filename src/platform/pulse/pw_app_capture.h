// Capture of what applications play, natively in PipeWire's graph: a capture
// stream of ours that nothing else links (PwDevice::initUnlinked), with the
// output ports of the chosen program's stream nodes linked to its two inputs
// (pw_app_ports.h). The graph sums what the links carry in its own cycle and
// converts rates itself, so no stream needs a ring or a clock follower of
// ours, and the capture's periods come like a capture device's.
//
// The capture follows the graph: links for a program's new stream as soon
// as its ports appear, again for ports a move or a new format brought; links
// the graph dropped with their ports are forgotten. "Everything" takes every
// program's stream outside this program's process tree, so never the
// mixer's own playback streams. The links are objects of our connection that
// do not outlive it: if the program dies, the graph removes them.
//
// Thread contract:
//   - start(), stop(), the destructor: control threads, never the data
//     callback; stop() returns after the last data callback has returned.
//   - alive(), streams(), underruns(): any thread.
//   - The data callback runs as a capture Device's (device.h), on the
//     capture's own connection's data loop.
//   - The graph's news is handled on the connection's loop thread, under
//     its lock; /proc is read there once per new stream node.
#pragma once

#include <pipewire/pipewire.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/pulse/device.h"
#include "platform/pulse/pw_app_ports.h"

namespace pulse {

class PwDevice;
class PwConnection;

struct PwAppCaptureConfig {
  // > 0: that process and its children; < 0: everything outside the process
  // tree of `self`. 0 is refused.
  std::int64_t pid = 0;
  std::int64_t self = ::getpid();
  std::uint32_t sampleRate = 48000;
  std::uint32_t periodFrames = kDefaultPeriod;
  // Interleaved stereo, periodFrames at a time (`out` is null).
  DataCallback data = nullptr;
  void* user = nullptr;
};

class PwAppCapture {
 public:
  // Opens the capture stream on a connection of its own, links what plays
  // already and starts, all within kOpenLimit; the program need not play
  // yet. The error is the server's text. `ctx.layer()` must be Native.
  static base::Result<std::unique_ptr<PwAppCapture>> start(Context& ctx, PwAppCaptureConfig cfg);
  ~PwAppCapture();
  PwAppCapture(const PwAppCapture&) = delete;
  PwAppCapture& operator=(const PwAppCapture&) = delete;

  // Drops the links and closes the stream; a second call does nothing.
  void stop();
  // False once the stream, its connection or its periods stopped.
  bool alive() const;
  // The program's stream nodes linked to the capture now.
  int streams() const { return streams_.load(std::memory_order_relaxed); }
  // Graph cycles the capture missed.
  std::uint64_t underruns() const;

 private:
  struct node;
  struct link;
  // A DSP audio port of a node we care about.
  struct port {
    std::uint32_t node = 0;
    std::string channel;
    bool input = false;
  };
  using Pair = std::pair<std::uint32_t, std::uint32_t>;  // output port, our input port

  explicit PwAppCapture(PwAppCaptureConfig cfg);
  // The connection's lock held, from here on.
  void watchLocked();
  void unwatchLocked();
  // Brings the links in line with what the graph holds now.
  void reconcile();
  // Whether a node is one to capture; nullopt while its process is not known yet.
  std::optional<bool> wanted(node& n);
  // Publishes how many program nodes have a link the graph made.
  void count();
  void makeLink(const Pair& p);
  void dropLink(const Pair& p);

  static void onGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* self, std::uint32_t id);
  static void onNodeInfo(void* self, const pw_node_info* info);
  static void onLinkBound(void* self, std::uint32_t id);
  static void onLinkRemoved(void* self);
  static void onLinkError(void* self, int seq, int res, const char* message);

  const PwAppCaptureConfig cfg_;
  std::unique_ptr<PwDevice> dev_;
  std::shared_ptr<PwConnection> conn_;
  std::uint32_t self_ = SPA_ID_INVALID;  // our capture's node
  pw_registry* registry_ = nullptr;
  spa_hook registryHook_{};
  std::map<std::uint32_t, std::int64_t> clients_;  // id -> the server's record of its process
  std::map<std::uint32_t, std::unique_ptr<node>> nodes_;  // programs' stream nodes
  std::map<std::uint32_t, port> ports_;
  std::uint32_t left_ = SPA_ID_INVALID, right_ = SPA_ID_INVALID;  // our inputs, once seen
  std::map<Pair, std::unique_ptr<link>> links_;
  std::set<Pair> refused_;  // links the graph refused, not asked again while both ports last
  std::atomic<int> streams_{0};
};

}  // namespace pulse
