// Cost of one 10 ms stereo block through each encoder the loader binds, with
// the listening pump's settings (Opus 96 kbit/s, MP3 192 kbit/s).
#include "webstream/codec.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Debian's libraries copied into a private codec folder, loaded once.
webstream::CodecLoader& loader() {
  static webstream::CodecLoader l;
  static const bool once = [] {
    const fs::path dir = fs::temp_directory_path() / ("sorv-bench-codecs-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char* lib : {"libopus.so.0", "libmp3lame.so.0"}) {
      std::error_code ec;
      fs::copy_file(fs::path("/usr/lib/x86_64-linux-gnu") / lib, dir / lib,
                    fs::copy_options::overwrite_existing, ec);
    }
    l.SetCodecDir(dir.string());
    l.LoadCodecs();
    fs::remove_all(dir);  // loaded libraries stay mapped
    return true;
  }();
  (void)once;
  return l;
}

std::vector<float> block() {
  std::vector<float> v(2 * 480);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.031f * static_cast<float>(i));
  return v;
}

void BM_OpusEncode10ms(benchmark::State& state) {
  auto enc = loader().newOpusEnc(48000, 2, 96000);
  if (!enc) {
    state.SkipWithError(enc.error().text.c_str());
    return;
  }
  const auto in = block();
  std::vector<std::uint8_t> out(4000);
  for (auto _ : state) benchmark::DoNotOptimize(enc->encode(in, 480, out));
}

void BM_Mp3Encode10ms(benchmark::State& state) {
  auto enc = loader().newMP3Enc(48000, 2, 192);
  if (!enc) {
    state.SkipWithError(enc.error().text.c_str());
    return;
  }
  const auto in = block();
  std::vector<std::uint8_t> out(9120);
  for (auto _ : state) benchmark::DoNotOptimize(enc->encode(in, 480, out));
}

BENCHMARK(BM_OpusEncode10ms);
BENCHMARK(BM_Mp3Encode10ms);

}  // namespace
