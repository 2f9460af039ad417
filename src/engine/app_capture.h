// Capture of what one application plays, or of everything except this
// program: the list of applications on offer, the support probe, and the
// capture that hands a channel 2 x period interleaved stereo samples at a
// time. Natively in PipeWire's graph the program's streams are linked to a
// capture stream of ours (pulse::PwAppCapture), which the graph sums and
// runs in its cycle. On libpulse the capture follows the program's streams
// through monitor streams (pulse::AppCapture), sums them through an appMix
// and ticks on a clock thread of its own, so no stream's server clock, cork
// or end ever stalls the channel.
//
// Thread contract: SCKApps, SCKSupported, startSCKCapture and sckCapture's
// methods: control threads (never with the device context's lock held by the
// caller; SCKApps may wait kQueryLimit). The frame callback runs on the
// capture's audio thread (the graph's data loop of its connection, or the
// clock thread) inside a base::AudioWork scope: it must not lock, allocate
// or block.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/app_mix.h"
#include "platform/pulse/app_capture.h"
#include "platform/pulse/pw_app_capture.h"

namespace engine {

class Context;

// One application offered for capture.
struct SCKApp {
  std::int64_t pid = 0;
  std::string name;
  bool operator==(const SCKApp&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SCKApp, pid, name)

// Program names never offered (lower case).
bool sckExcluded(const std::string& name);

// Whether monitor streams of single streams open on this server (a probe).
bool SCKSupported();

// The applications with a stream on the default output, once each, sorted by
// lower-case name; never this program. Empty on any failure, also when the
// server does not answer within one query's limit.
std::vector<SCKApp> SCKApps(Context& ctx);

// The process to capture for a channel: `pid` when it still runs the program
// `name` (or no name was saved), else the first listed application named
// `name`, else 0: no process runs the program now (an id the system has
// given to another program is never captured in its place).
std::int64_t resolveSCKPid(Context& ctx, std::int64_t pid, const std::string& name);

// Whether a capture of `captured` for the saved program (`pid`, `name`)
// must start again: `captured` no longer runs the program `name` (it ended,
// or its id now runs another program), and no listed stream of `captured`
// is named so. The new start captures the process named `name` that plays
// now (the program was restarted, e.g. with the sound server), or nothing
// until one does.
bool sckProgramMoved(Context& ctx, std::int64_t captured, std::int64_t pid, const std::string& name);

using SCKFrames = void (*)(void* user, const float* samples, std::uint32_t frames);

class sckCapture {
 public:
  ~sckCapture();
  sckCapture(const sckCapture&) = delete;
  sckCapture& operator=(const sckCapture&) = delete;

  // Ends the capture; the callback has returned for the last time when
  // this returns. A second call does nothing.
  void stop();
  // False once the connection to the sound server is lost (in the graph:
  // also once the capture's periods stopped).
  bool alive() const;
  // The process captured (-1: everything except this program).
  std::int64_t pid() const { return pid_; }
  // The program's streams captured now (tests, diagnostics).
  int streams() const;
  // Blocks the capture came short: a stream that ran short in the sum, or a
  // graph cycle the capture missed.
  std::int64_t underruns() const;
  // Frames lost because the sum had no room (none in the graph).
  std::int64_t drops() const;
  // The sum of the monitor streams; null in the graph.
  const appMix* mix() const { return mix_.get(); }

 private:
  friend std::unique_ptr<sckCapture> startSCKCapture(Context&, std::int64_t, std::int64_t, std::size_t, SCKFrames,
                                                     void*);
  sckCapture() = default;
  void tick(std::stop_token st);

  std::unique_ptr<pulse::PwAppCapture> graph_;
  std::unique_ptr<appMix> mix_;
  std::unique_ptr<pulse::AppCapture> cap_;
  std::vector<float> block_;
  std::int64_t rate_ = 48000;
  std::int64_t pid_ = 0;
  SCKFrames cb_ = nullptr;
  void* user_ = nullptr;
  std::jthread clock_;
};

// Starts capturing process `pid` and its children (> 0), or everything
// outside this program's process tree (< 0), at `rate` in blocks of `period`
// frames, on the layer `ctx` opens devices on; nullptr when the server
// cannot be reached or pid is 0.
std::unique_ptr<sckCapture> startSCKCapture(Context& ctx, std::int64_t pid, std::int64_t rate, std::size_t period,
                                            SCKFrames cb, void* user);

}  // namespace engine
