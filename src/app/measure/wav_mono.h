// Mono WAV files of impulse responses: reading a cabinet response (the first
// channel of 16-, 24- or 32-bit integer or 32-bit float PCM) and writing a
// 24-bit PCM response. Decoding and encoding are libsndfile's; the chunk
// walk here finds what the error texts name (format tag, bits, a data chunk
// cut short) and where the format and the samples lie, which libsndfile is
// then shown in the usual order (it refuses a data chunk before the format
// chunk).
//
// Thread contract: any control thread; blocks on disk I/O.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace app {

// Rates outside this range are refused on reading and writing.
inline constexpr int kMinWavRate = 8000;
inline constexpr int kMaxWavRate = 384000;
// A response longer than this is cut (1.365 s at 48 kHz).
inline constexpr std::size_t kMaxWavSamples = 65536;

struct WavMono {
  std::vector<float> samples;  // first channel, at most kMaxWavSamples
  int rate = 0;                // Hz, the file's own
};

// A data chunk that claims more than the file holds reads what remains.
// Errors: the file system's text; "not a WAV file"; "WAV without format or
// data"; "unsupported WAV format" and
// "unsupported WAV format (<tag>, <bits> bit)"; "unsupported WAV sample rate
// (<rate> Hz)". Samples that are not finite read as 0.
base::Result<WavMono> readWavMono(const std::string& path);

// The file: 44-byte header, mono 24-bit PCM, each sample limited to -1..+1
// (not finite: 0), times 8388607, rounded half away from zero; a pad byte
// after odd-sized data.
base::Result<std::string> encodeWav24Mono(std::span<const float> samples, int rate);

// encodeWav24Mono written atomically over `path`, as base::replaceUserFile
// writes a file the user keeps (a new one with mode 0644).
base::Result<> writeWav24Mono(const std::string& path, std::span<const float> samples, int rate);

}  // namespace app
