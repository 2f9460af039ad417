// Cost per RTP packet: building one as the sender does, and parsing and
// decoding one as the receiver does (48- and 240-frame stereo L24 packets).
#include "engine/netaudio/netaudio_proto.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Interleaved stereo test signal: 2 × frames values of a 0.7-amplitude sine, so 48 frames give 96
// floats.
std::vector<float> samples(std::size_t frames) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.7f * std::sin(0.01f * static_cast<float>(i));
  return v;
}

void BM_RtpBuild(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto in = samples(frames);
  // Sized once for the frame count, so the loop times only building the packet, not allocating it.
  std::vector<std::uint8_t> out(engine::rtpPacketSize(frames));
  std::uint16_t seq = 0;
  for (auto _ : state) {
    // The product is computed in unsigned int, so seq × 48 cannot overflow even when seq itself
    // wraps after 65535.
    benchmark::DoNotOptimize(engine::buildRTP(seq, seq * 48u, {1, 2, 3, 4}, in, out));
    ++seq;
    benchmark::ClobberMemory();
  }
}

void BM_RtpParseDecode(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> pkt(engine::rtpPacketSize(frames));
  // Built once outside the loop, so each iteration times only parsing the header and decoding the
  // 24-bit stereo payload into out.
  engine::buildRTP(1, 2, {1, 2, 3, 4}, samples(frames), pkt);
  std::vector<float> out(2 * frames);
  for (auto _ : state) {
    const auto p = engine::parseRTP(pkt);
    benchmark::DoNotOptimize(engine::decodePayload(p->payload, 24, 2, out));
    // Keeps the decoded samples in out from being optimised away as unused.
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_RtpBuild)->Arg(48)->Arg(240);
BENCHMARK(BM_RtpParseDecode)->Arg(48)->Arg(240);

}  // namespace
