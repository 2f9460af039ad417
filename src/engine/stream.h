// The engine's own sources and outputs (a channel's capture or loopback
// stream, an application capture, a bus's or the cue's playback, a shared
// device) and the feed their callbacks go through to the strip they serve.
//
// A source opens outside the engine lock (opening waits for the sound
// server) and starts running before its strip takes it: until the strip
// attaches its feed, the callback reaches nothing (a playback plays
// silence). Taking it out of the strip detaches the feed first, which
// returns once no callback can reach the strip any more; the source itself
// then stops outside the engine lock (takeOut, device_work.h).
//
// Thread contract: newFeed, openStream, attach, detach and takeOut:
// control threads; attach and detach under the engine lock (or before the
// source is anyone's). feed::Period: the source's callback, never blocks.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "base/reclaimer.h"
#include "base/result.h"
#include "engine/device_open.h"
#include "engine/device_work.h"
#include "platform/pulse/device.h"

namespace engine {

struct Engine;

// deviceId text meaning "no device".
inline constexpr std::string_view kNoDevice = "none";

// The reader slot in which a source's callback marks its periods, so that
// what it reads is reclaimed safely, and the strip it reaches while attached.
class feed {
 public:
  feed(base::Reader reader, void* strip) : reader_(std::move(reader)), strip_(strip) {}
  feed(const feed&) = delete;
  feed& operator=(const feed&) = delete;

  // The strip takes the source: from the next callback on it is reached.
  void attach() noexcept { live_.store(true); }
  // Returns once no callback reaches the strip any more (one in progress has
  // returned); the source may run on, reaching nothing.
  void detach() noexcept {
    live_.store(false);
    reader_.waitOut();
  }
  // Returns once a callback in progress has returned: the next one sees
  // whatever was published before the call.
  void waitOut() const noexcept { reader_.waitOut(); }

  // One callback's period: the strip, or nullptr while detached.
  class Period {
   public:
    explicit Period(feed& f) noexcept : f_(f), period_(f.reader_) {}
    template <class Strip>
    Strip* strip() const noexcept {
      return f_.live_.load() ? static_cast<Strip*>(f_.strip_) : nullptr;
    }

   private:
    feed& f_;
    base::Reader::Period period_;
  };

 private:
  base::Reader reader_;
  std::atomic<bool> live_{false};
  void* const strip_;
};

// A feed for `strip` with a reader slot of its own: "too many audio streams"
// when the reclaimer has none left.
base::Result<std::unique_ptr<feed>> newFeed(Engine& e, void* strip);

// A device opened and started for a strip, with its (detached) feed.
struct openedStream {
  std::unique_ptr<feed> f;
  std::unique_ptr<pulse::Device> dev;
};

// Opens and starts the device of `req` (device_open.h: texts and choice of
// device) at the engine's rate; req.bufferFrames is the capture period as
// read under the engine lock, req.callback is called with the feed as its
// user. Nothing (and no error) for "none". Waits for the sound server: never
// with the engine lock held.
base::Result<openedStream> openStream(Engine& e, DeviceOpen req, void* strip);

// Detaches the source's feed and hands the source, then its feed, to `gone`
// (which stops and frees them once the engine lock is released). Caller
// holds the engine lock. Nothing for no source.
template <class Source>
void takeOut(std::unique_ptr<Source>& src, std::unique_ptr<feed>& f, Closing& gone) {
  if (f) f->detach();
  gone.add(std::move(src), std::move(f));
}

}  // namespace engine
