// Encoder loader: finds the Opus and MP3 (LAME) libraries in the codec folder
// at run time (the program does not link them), binds their entry points by
// name, reports which are available and why not, and makes encoders for the
// listening pump.
//
// Thread contract:
// - SetCodecDir, LoadCodecs and Codecs may be called from any thread; they
//   take the codec lock (which takes no other lock). A load attempt runs on
//   the calling thread.
// - newOpusEnc and newMP3Enc may be called from any thread without the codec
//   lock: they read the loaded libraries through atomic pointers that are
//   published (release) only once a library's entry-point table is complete,
//   and that never change after.
// - An encoder belongs to one thread at a time (the pump, under its bus's
//   lock); it is released by close() or its destructor.
// Loaded libraries stay loaded until the process ends, also those that did
// not bind.
#pragma once

#include "base/json_fields.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace webstream {

// JSON keys in this order: opus, mp3, opusFrom and mp3From (left out when
// empty), opusErr and mp3Err (present only while that library is not loaded).
struct CodecStatus {
  bool opus = false;
  bool mp3 = false;
  std::string opusFrom;
  std::string mp3From;
  std::string opusErr;
  std::string mp3Err;
};

template <base::JsonValue J>
void to_json(J& j, const CodecStatus& s) {
  j = J{{"opus", s.opus}, {"mp3", s.mp3}};
  if (!s.opusFrom.empty()) j["opusFrom"] = s.opusFrom;
  if (!s.mp3From.empty()) j["mp3From"] = s.mp3From;
  if (!s.opus) j["opusErr"] = s.opusErr;
  if (!s.mp3) j["mp3Err"] = s.mp3Err;
}

// Entry points of a bound library (the native layer's tables).
struct OpusApi;
struct LameApi;

// A native encoder handle of one library; move-only, released by close() or
// the destructor. opusEnc holds an Opus encoder, mp3Enc a LAME encoder.
template <class Api>
class encoder {
 public:
  encoder() = default;
  encoder(encoder&& o) noexcept;
  encoder& operator=(encoder&& o) noexcept;
  ~encoder();

  // Encodes `frames` frames of interleaved float samples (as many channels as
  // the encoder was made for) into `out`. Returns the bytes written (MP3: 0
  // while LAME still collects a frame); negative on error, also for too few
  // samples or a closed encoder.
  int encode(std::span<const float> interleaved, int frames, std::span<std::uint8_t> out) noexcept;
  void close() noexcept;
  bool valid() const noexcept { return h_ != nullptr; }

 private:
  friend class CodecLoader;
  encoder(const Api* api, void* h, int channels) : api_(api), h_(h), channels_(channels) {}
  const Api* api_ = nullptr;
  void* h_ = nullptr;
  int channels_ = 0;
};

using opusEnc = encoder<OpusApi>;
using mp3Enc = encoder<LameApi>;
extern template class encoder<OpusApi>;
extern template class encoder<LameApi>;

class CodecLoader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `now` decides the 10 s retry rule (tests pass a fake clock). With
  // `systemLibs`, the system's shared libraries (libopus.so.0,
  // libmp3lame.so.0) are tried after the codec folder.
  explicit CodecLoader(Clock now = [] { return std::chrono::steady_clock::now(); }, bool systemLibs = false);
  ~CodecLoader();
  CodecLoader(const CodecLoader&) = delete;
  CodecLoader& operator=(const CodecLoader&) = delete;

  // Stores the folder; flags and the last attempt stay as they are.
  void SetCodecDir(std::string folder);
  // Tries at once every library not loaded yet; answers (Opus, MP3) loaded.
  std::pair<bool, bool> LoadCodecs();
  // Retries the missing libraries when the last attempt is more than 10 s
  // ago (or there was none), then reports.
  CodecStatus Codecs();

  // "opus not loaded", "opus encoder init failed".
  base::Result<opusEnc> newOpusEnc(int sampleRate, int channels, int bitRate) const;
  // Bit rate in kbit/s. "lame not loaded", "lame init failed".
  base::Result<mp3Enc> newMP3Enc(int sampleRate, int channels, int kbps) const;

  // The paths tried for base name "opus" or "mp3lame", in order.
  std::vector<std::string> candidates(std::string_view base) const;

 private:
  struct Lib {
    bool loaded = false;
    std::string source;
    std::string err;
  };

  std::vector<std::string> candidatesLocked(std::string_view base) const;
  std::pair<bool, bool> loadLocked();
  template <class Api>
  std::pair<std::string, std::optional<base::Error>> tryLoad(std::string_view base, Api& api);

  Clock now_;
  const bool systemLibs_;
  mutable std::mutex mu_;  // the codec lock
  std::string folder_;
  Lib opus_, mp3_;
  std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
  std::unique_ptr<OpusApi> opusApi_;  // complete before published below
  std::unique_ptr<LameApi> lameApi_;
  std::atomic<const OpusApi*> opusReady_{nullptr};
  std::atomic<const LameApi*> lameReady_{nullptr};
};

// The process-wide loader the application uses (system libraries included).
CodecLoader& codecLoader();

}  // namespace webstream
