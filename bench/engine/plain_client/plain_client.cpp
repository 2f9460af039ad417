// The plain client the route benchmark measures beside ours: the simplest
// program that carries one sink's monitor to another sink, as any pa_simple
// application would write it. One blocking loop reads a fragment and writes
// it; the recording asks for fragments of that size, the playback for a
// queue of four (the server then asks for one fragment at a time), and
// every other buffer setting is the server's. Its threads keep the
// scheduling it was started with.
//
//   bench_plain_client SOURCE SINK FRAMES
//
// Runs until killed; a failure to connect ends it with the server's text.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::uint32_t kQueued = 4;  // fragments in the playback queue

pa_simple* open(pa_stream_direction_t dir, const char* dev, std::uint32_t fragment) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  const auto unset = static_cast<std::uint32_t>(-1);
  const bool play = dir == PA_STREAM_PLAYBACK;
  const pa_buffer_attr attr{unset, play ? kQueued * fragment : unset, unset, unset, play ? unset : fragment};
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "plain client", dir, dev, "route", &spec, nullptr, &attr, &err);
  if (!s) std::fprintf(stderr, "%s: %s\n", dev, pa_strerror(err));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE SINK FRAMES\n", argv[0]);
    return 2;
  }
  const auto frames = static_cast<std::uint32_t>(std::atoi(argv[3]));
  const std::uint32_t bytes = frames * 2 * sizeof(float);
  pa_simple* rec = open(PA_STREAM_RECORD, argv[1], bytes);
  pa_simple* play = open(PA_STREAM_PLAYBACK, argv[2], bytes);
  if (!rec || !play) return 1;
  std::vector<float> buf(frames * 2);
  int err = 0;
  while (pa_simple_read(rec, buf.data(), bytes, &err) == 0 && pa_simple_write(play, buf.data(), bytes, &err) == 0) {
  }
  std::fprintf(stderr, "%s\n", pa_strerror(err));
  return 1;
}
