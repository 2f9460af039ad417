// Capture of what applications play: one monitor stream per sink input of
// the chosen application (or of every application outside this program's
// process tree), following the sink inputs as they appear, move to another
// sink and end. A monitor stream fails when its sink input moves, so a moved
// sink input gets a new monitor stream on its new sink.
//
// Each monitor stream owns a slot (0..kMaxStreams-1) for its life; the data
// callback names the slot, so the receiver can keep one buffer per stream
// (streams on different sinks run on different clocks). Before a slot's
// first data `opened(slot)` is called; a slot is reused only after its
// stream has been closed.
//
// Each monitor stream has a connection of its own. PipeWire's pulse server
// holds a recording's data back while its connection still has data queued
// for the client; on a busy server the recordings sharing one connection
// take turns in a fixed order, and all but the first two come in bursts of
// up to a second.
//
// Thread contract:
//   - start(), stop(), the destructor: control threads. stop() returns after
//     the last data callback has returned.
//   - alive(), streams(): any thread.
//   - The data callback runs on the thread of the stream's connection (one
//     thread per slot at a time), inside a base::AudioWork scope; it must
//     not lock, allocate or block.
//   - `opened` runs on the capture's follower thread (a control thread).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/pulse/loop.h"

namespace pulse {

struct AppStream;

using AppDataCallback = void (*)(void* user, int slot, const float* in, std::uint32_t frames);

struct AppCaptureConfig {
  // > 0: that process and its children; < 0: everything outside the process
  // tree of `self`. 0 is refused.
  std::int64_t pid = 0;
  std::int64_t self = ::getpid();
  std::uint32_t sampleRate = 48000;
  // What each monitor stream asks the server to deliver at a time.
  std::uint32_t fragmentFrames = 480;
  AppDataCallback data = nullptr;
  void* user = nullptr;
  std::function<void(int slot)> opened;
};

class AppCapture {
 public:
  static constexpr int kMaxStreams = 16;

  // Connects (within kConnectLimit) and starts following; the application
  // need not play yet. The error is the server's text.
  static base::Result<std::unique_ptr<AppCapture>> start(AppCaptureConfig cfg);
  ~AppCapture();
  AppCapture(const AppCapture&) = delete;
  AppCapture& operator=(const AppCapture&) = delete;

  // Closes every monitor stream and the connection; a second call does nothing.
  void stop();
  // False once the connection to the server is lost.
  bool alive() const;
  // Monitor streams open now.
  int streams() const { return open_.load(std::memory_order_relaxed); }

 private:
  struct stream;
  explicit AppCapture(AppCaptureConfig cfg);
  void follow(std::stop_token st);
  // Brings the monitor streams in line with the server's sink inputs.
  void reconcile();
  bool wanted(std::int64_t pid) const;
  // Connects a monitor stream of `a` in `slot`; false when that failed.
  bool open(const AppStream& a, int slot);
  void close(stream& s);
  void nudge() noexcept;
  static void onRead(pa_stream* s, size_t nbytes, void* self);
  static void onState(pa_stream* s, void* self);
  static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self);

  const AppCaptureConfig cfg_;
  std::unique_ptr<Loop> loop_;  // follows the sink inputs; carries no stream
  int wake_ = -1;  // eventfd: the server reported a change
  std::vector<std::unique_ptr<stream>> slots_;  // follower thread (stop() after it)
  std::vector<float> zeros_;                    // a hole reads as these
  std::atomic<int> open_{0};
  std::jthread follower_;
};

}  // namespace pulse
