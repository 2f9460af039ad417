// parseRTP and the payload decoder on arbitrary datagrams.
#include "engine/netaudio/netaudio_proto.h"

#include <array>
#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  const auto p = engine::parseRTP(in);
  if (!p) return 0;
  if (p->payload.data() < data || p->payload.data() + p->payload.size() > data + size) std::abort();
  static std::array<float, 2 * 4096> out;
  // Bits and channels as a description might give them.
  const int bits = p->payloadType & 1 ? 16 : 24;
  const int chans = p->seq % 66 - 1;
  const auto n = engine::decodePayload(p->payload, bits, chans, out);
  for (std::size_t i = 0; i < 2 * n; ++i) {
    if (!(std::fabs(out[i]) <= 1.0f)) std::abort();
  }
  return 0;
}
