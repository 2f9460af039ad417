// The plain client the route benchmark measures beside ours: a careful
// libpulse program that carries one sink's monitor to another sink, with the
// buffering of our device layer and none of the mixer. One thread runs one
// mainloop. The recording asks for fragments of FRAMES frames (as our
// capture asks for its period); the playback asks for a queue of QUEUE
// frames refilled REQUEST frames at a time, and once the server reports an
// underrun for LONG_QUEUE frames (as our playback does). What the recording
// delivers waits in a small FIFO of its own until the playback asks for it.
// Like our channel ring, it drops a backlog rather than keep it as delay:
// what a stall leaves beyond one request and one fragment goes, and after
// the playback ran dry the FIFO starts again from its newest frames.
//
//   bench_plain_client SOURCE SINK FRAMES QUEUE LONG_QUEUE REQUEST
//
// Runs until killed; a failure ends it with the server's text.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
constexpr std::size_t kFifoFrames = 1 << 16;

struct Client {
  pa_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* rec = nullptr;
  pa_stream* play = nullptr;
  const char* source = nullptr;
  const char* sink = nullptr;
  std::uint32_t fragment = 0, queue = 0, longQueue = 0, request = 0;
  bool lengthened = false;
  // The FIFO between the two streams, in frames: `head` is the oldest.
  std::vector<float> fifo = std::vector<float>(kFifoFrames * kChannels);
  std::size_t head = 0, fill = 0;

  // What the FIFO may hold without it being a backlog: the playback's
  // request as the server granted it, and one fragment.
  std::size_t keep() const {
    const pa_buffer_attr* a = play ? pa_stream_get_buffer_attr(play) : nullptr;
    const std::size_t req = a ? a->minreq / kFrameBytes : request;
    return req + fragment;
  }

  void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, pa_strerror(pa_context_errno(ctx)));
    pa_mainloop_quit(loop, 1);
  }

  void dropOldest(std::size_t frames) {
    frames = std::min(frames, fill);
    head = (head + frames) % kFifoFrames;
    fill -= frames;
  }

  void push(const float* data, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
      if (fill == kFifoFrames) dropOldest(1);
      const std::size_t at = (head + fill) % kFifoFrames;
      fifo[2 * at] = data ? data[2 * i] : 0.0f;  // a hole reads as silence
      fifo[2 * at + 1] = data ? data[2 * i + 1] : 0.0f;
      ++fill;
    }
  }

  // As much of the FIFO as the playback asks for, oldest first.
  void flush() {
    std::size_t frames = std::min(fill, pa_stream_writable_size(play) / kFrameBytes);
    while (frames > 0) {
      const std::size_t piece = std::min(frames, kFifoFrames - head);
      if (pa_stream_write(play, fifo.data() + 2 * head, piece * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail("write");
        return;
      }
      dropOldest(piece);
      frames -= piece;
    }
  }

  pa_buffer_attr attr(bool playback) const {
    const auto unset = static_cast<std::uint32_t>(-1);
    const auto bytes = static_cast<std::uint32_t>(kFrameBytes);
    if (!playback) return {unset, unset, unset, unset, fragment * bytes};
    return {unset, (lengthened ? longQueue : queue) * bytes, unset, request * bytes, unset};
  }

  static void onRead(pa_stream* s, size_t, void* self) {
    auto* c = static_cast<Client*>(self);
    for (;;) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) return c->fail("read");
      if (n == 0) break;
      c->push(static_cast<const float*>(data), n / kFrameBytes);
      pa_stream_drop(s);
    }
    // A stall's backlog: keep the newest request and fragment.
    if (c->fill > 2 * c->keep()) c->dropOldest(c->fill - c->keep());
    c->flush();
  }

  static void onWrite(pa_stream*, size_t, void* self) { static_cast<Client*>(self)->flush(); }

  static void onUnderflow(pa_stream* s, void* self) {
    auto* c = static_cast<Client*>(self);
    // What waited meanwhile is late by the gap.
    if (c->fill > c->keep()) c->dropOldest(c->fill - c->keep());
    if (c->lengthened) return;
    c->lengthened = true;
    const pa_buffer_attr a = c->attr(true);
    if (pa_operation* op = pa_stream_set_buffer_attr(s, &a, nullptr, nullptr)) pa_operation_unref(op);
  }

  static void onStreamState(pa_stream* s, void* self) {
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) static_cast<Client*>(self)->fail("stream");
  }

  pa_stream* stream(bool playback) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, kChannels};
    pa_stream* s = pa_stream_new(ctx, "plain client", &spec, nullptr);
    if (!s) return nullptr;
    pa_stream_set_state_callback(s, &onStreamState, this);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const pa_buffer_attr a = attr(playback);
    int rc;
    if (playback) {
      pa_stream_set_write_callback(s, &onWrite, this);
      pa_stream_set_underflow_callback(s, &onUnderflow, this);
      rc = pa_stream_connect_playback(s, sink, &a, flags, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(s, &onRead, this);
      rc = pa_stream_connect_record(s, source, &a, flags);
    }
    return rc < 0 ? nullptr : s;
  }

  static void onContextState(pa_context* ctx, void* self) {
    auto* c = static_cast<Client*>(self);
    switch (pa_context_get_state(ctx)) {
      case PA_CONTEXT_READY:
        c->play = c->stream(true);
        c->rec = c->stream(false);
        if (!c->play || !c->rec) c->fail("connect");
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        c->fail("context");
        break;
      default:
        break;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s SOURCE SINK FRAMES QUEUE LONG_QUEUE REQUEST\n", argv[0]);
    return 2;
  }
  Client c;
  c.source = argv[1];
  c.sink = argv[2];
  c.fragment = static_cast<std::uint32_t>(std::atoi(argv[3]));
  c.queue = static_cast<std::uint32_t>(std::atoi(argv[4]));
  c.longQueue = static_cast<std::uint32_t>(std::atoi(argv[5]));
  c.request = static_cast<std::uint32_t>(std::atoi(argv[6]));
  c.loop = pa_mainloop_new();
  c.ctx = pa_context_new(pa_mainloop_get_api(c.loop), "plain client");
  pa_context_set_state_callback(c.ctx, &Client::onContextState, &c);
  if (pa_context_connect(c.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::fprintf(stderr, "connect: %s\n", pa_strerror(pa_context_errno(c.ctx)));
    return 1;
  }
  int rc = 1;
  pa_mainloop_run(c.loop, &rc);
  return rc == 0 ? 1 : rc;
}
