/*
 * Loads the Opus and LAME shared libraries at run time with dlopen, binds each library's functions
 * into a table of pointers with dlsym, and wraps native handles in a move-only encoder template.
 * CodecLoader walks candidate paths under the codec lock. Once a table is fully bound, it
 * publishes the table through an atomic pointer that newOpusEnc and newMP3Enc read without that
 * lock. Codecs retries missing libraries at most every 10 s by the injected clock; LoadCodecs
 * retries at once. Each encoder holds its table pointer and handle, and frees the handle through
 * that same table.
 */
#include "webstream/codec.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

namespace webstream {

// ---- native layer -----------------------------------------------------------
// Plain functions over the libraries' C interfaces, declared here because the
// program neither links nor includes them.

struct OpusApi {
  // Each pointer must match the library's C prototype exactly, since calls go through it with no
  // header to check them.
  void* (*opus_encoder_create)(std::int32_t fs, int channels, int application, int* error);
  std::int32_t (*opus_encode_float)(void* e, const float* pcm, int frameSize, unsigned char* data,
                                    std::int32_t maxBytes);
  int (*opus_encoder_ctl)(void* e, int request, ...);
  void (*opus_encoder_destroy)(void* e);
};

struct LameApi {
  void* (*lame_init)();
  int (*lame_set_in_samplerate)(void* g, int rate);
  int (*lame_set_out_samplerate)(void* g, int rate);
  int (*lame_set_num_channels)(void* g, int channels);
  int (*lame_set_mode)(void* g, int mode);
  int (*lame_set_brate)(void* g, int kbps);
  int (*lame_set_quality)(void* g, int quality);
  int (*lame_init_params)(void* g);
  int (*lame_encode_buffer_interleaved_ieee_float)(void* g, const float* pcm, int frames,
                                                   unsigned char* out, int outSize);
  int (*lame_close)(void* g);
};

namespace {

constexpr int kOpusApplicationRestrictedLowDelay = 2051;
constexpr int kOpusSetBitrate = 4002;
constexpr int kOpusSetComplexity = 4010;
constexpr int kLameMono = 3;
constexpr int kLameJointStereo = 1;

// RTLD_NOW resolves every symbol at open, so a library with unresolved dependencies fails here and
// not on first call. RTLD_LOCAL keeps its symbols out of the global namespace.
void* ws_open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

// The system loader's failure, named after it.
const char* ws_err() { return "dlopen failed"; }

template <class Fn>
bool bind(void* lib, const char* name, Fn& fn) {
  // A missing symbol yields nullptr, which stops the && chain in the callers.
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

// 1 only if every entry point exists; `api` is written only then.
int ws_bind_opus(void* lib, OpusApi& api) {
  // Binding into a local copy means a partly bound library never leaves half a table in api.
  OpusApi a{};
  const bool ok = bind(lib, "opus_encoder_create", a.opus_encoder_create) &&
                  bind(lib, "opus_encode_float", a.opus_encode_float) &&
                  bind(lib, "opus_encoder_ctl", a.opus_encoder_ctl) &&
                  bind(lib, "opus_encoder_destroy", a.opus_encoder_destroy);
  if (ok) api = a;
  return ok ? 1 : 0;
}

int ws_bind_lame(void* lib, LameApi& api) {
  LameApi a{};
  const bool ok =
      bind(lib, "lame_init", a.lame_init) &&
      bind(lib, "lame_set_in_samplerate", a.lame_set_in_samplerate) &&
      bind(lib, "lame_set_out_samplerate", a.lame_set_out_samplerate) &&
      bind(lib, "lame_set_num_channels", a.lame_set_num_channels) &&
      bind(lib, "lame_set_mode", a.lame_set_mode) &&
      bind(lib, "lame_set_brate", a.lame_set_brate) &&
      bind(lib, "lame_set_quality", a.lame_set_quality) &&
      bind(lib, "lame_init_params", a.lame_init_params) &&
      bind(lib, "lame_encode_buffer_interleaved_ieee_float",
           a.lame_encode_buffer_interleaved_ieee_float) &&
      bind(lib, "lame_close", a.lame_close);
  if (ok) api = a;
  return ok ? 1 : 0;
}

void* ws_opus_new(const OpusApi& api, int rate, int channels, int bitRate) {
  int err = 0;
  void* e = api.opus_encoder_create(rate, channels, kOpusApplicationRestrictedLowDelay, &err);
  if (e == nullptr || err != 0) return nullptr;
  // Opus takes its bit rate in bit/s, while the LAME side below takes kbit/s.
  api.opus_encoder_ctl(e, kOpusSetBitrate, bitRate);
  api.opus_encoder_ctl(e, kOpusSetComplexity, 8);
  return e;
}

int ws_opus_encode(const OpusApi& api, void* e, const float* pcm, int frames, unsigned char* out,
                   int cap) {
  return api.opus_encode_float(e, pcm, frames, out, cap);
}

void ws_opus_free(const OpusApi& api, void* e) {
  if (e != nullptr) api.opus_encoder_destroy(e);
}

void* ws_lame_new(const LameApi& api, int rate, int channels, int kbps) {
  void* g = api.lame_init();
  if (g == nullptr) return nullptr;
  api.lame_set_in_samplerate(g, rate);
  api.lame_set_out_samplerate(g, rate);
  api.lame_set_num_channels(g, channels);
  // One channel gets mono mode; any other count gets joint stereo.
  api.lame_set_mode(g, channels == 1 ? kLameMono : kLameJointStereo);
  api.lame_set_brate(g, kbps);
  api.lame_set_quality(g, 2);
  // A negative result means LAME rejected the settings, so the handle is closed before returning
  // null.
  if (api.lame_init_params(g) < 0) {
    api.lame_close(g);
    return nullptr;
  }
  return g;
}

int ws_lame_encode(const LameApi& api, void* g, const float* pcm, int frames, unsigned char* out,
                   int cap) {
  return api.lame_encode_buffer_interleaved_ieee_float(g, pcm, frames, out, cap);
}

void ws_lame_free(const LameApi& api, void* g) {
  if (g != nullptr) api.lame_close(g);
}

}  // namespace

// ---- encoders --------------------------------------------------------------

namespace {

// These overloads choose the library by table type, so the encoder template needs no branch.
int ws_encode(const OpusApi& api, void* h, const float* pcm, int frames, unsigned char* out,
              int cap) {
  return ws_opus_encode(api, h, pcm, frames, out, cap);
}
int ws_encode(const LameApi& api, void* h, const float* pcm, int frames, unsigned char* out,
              int cap) {
  return ws_lame_encode(api, h, pcm, frames, out, cap);
}
void ws_free(const OpusApi& api, void* h) { ws_opus_free(api, h); }
void ws_free(const LameApi& api, void* h) { ws_lame_free(api, h); }

}  // namespace

// Moving leaves the source with a null table and handle, so only the new owner frees the handle.
template <class Api>
encoder<Api>::encoder(encoder&& o) noexcept
    : api_(std::exchange(o.api_, nullptr)), h_(std::exchange(o.h_, nullptr)),
      channels_(o.channels_) {}

template <class Api>
encoder<Api>& encoder<Api>::operator=(encoder&& o) noexcept {
  // A self-move is skipped; otherwise close() would free the very handle about to be taken.
  if (this != &o) {
    close();
    api_ = std::exchange(o.api_, nullptr);
    h_ = std::exchange(o.h_, nullptr);
    channels_ = o.channels_;
  }
  return *this;
}

template <class Api>
encoder<Api>::~encoder() {
  close();
}

template <class Api>
int encoder<Api>::encode(std::span<const float> pcm, int frames,
                         std::span<std::uint8_t> out) noexcept {
  // The library reads frames x channels samples: never past the caller's span.
  if (h_ == nullptr || frames < 0 ||
      pcm.size() < static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_)) {
    return -1;
  }
  // The library takes an int capacity, so the span size is clamped to 2^30; a 4000-byte buffer
  // passes 4000.
  const int cap = static_cast<int>(std::min<std::size_t>(out.size(), 1 << 30));
  return ws_encode(*api_, h_, pcm.data(), frames, out.data(), cap);
}

template <class Api>
void encoder<Api>::close() noexcept {
  // Clearing h_ afterwards means a second close or the destructor frees nothing more.
  if (h_ != nullptr) ws_free(*api_, h_);
  h_ = nullptr;
}

// These are the only instantiations, matching the extern declarations in the header; the member
// bodies need the complete tables defined here.
template class encoder<OpusApi>;
template class encoder<LameApi>;

// ---- loader ----------------------------------------------------------------

CodecLoader::CodecLoader(Clock now, bool systemLibs)
    : now_(std::move(now)), systemLibs_(systemLibs), opusApi_(std::make_unique<OpusApi>()),
      lameApi_(std::make_unique<LameApi>()) {}

// Defaulted here, where OpusApi and LameApi are complete, so the unique_ptrs can delete them.
CodecLoader::~CodecLoader() = default;

void CodecLoader::SetCodecDir(std::string folder) {
  // Only the folder changes; a library already loaded stays bound and is not loaded again from the
  // new folder.
  std::lock_guard lock(mu_);
  folder_ = std::move(folder);
}

std::vector<std::string> CodecLoader::candidates(std::string_view base) const {
  std::lock_guard lock(mu_);
  return candidatesLocked(base);
}

std::vector<std::string> CodecLoader::candidatesLocked(std::string_view base) const {
  // For base "opus" and folder f, the paths are f/libopus.so, f/libopus.so.0, then the bare
  // libopus.so.0 when system libraries are on.
  const std::string lib = "lib" + std::string(base);
  std::vector<std::string> out;
  if (!folder_.empty()) {
    const std::filesystem::path dir(folder_);
    out = {(dir / (lib + ".so")).string(), (dir / (lib + ".so.0")).string()};
  }
  // A bare name: the system loader searches its own library paths.
  if (systemLibs_) out.push_back(lib + ".so.0");
  return out;
}

template <class Api>
std::pair<std::string, std::optional<base::Error>> CodecLoader::tryLoad(std::string_view base,
                                                                        Api& api) {
  base::Error err{"not found"};
  for (const auto& path : candidatesLocked(base)) {
    std::error_code ec;
    // Absolute paths that do not exist are skipped without touching err. Relative paths and bare
    // names go straight to dlopen, which searches on its own.
    if (std::filesystem::path(path).is_absolute() && !std::filesystem::exists(path, ec)) continue;
    void* h = ws_open(path);
    if (h == nullptr) {
      err = base::errorf("{}: {}", path, ws_err());
      continue;
    }
    int bound = 0;
    // A failed bind leaves api untouched, so the next candidate binds into a clean table.
    if constexpr (std::is_same_v<Api, OpusApi>) bound = ws_bind_opus(h, api);
    else bound = ws_bind_lame(h, api);
    if (bound == 0) {
      err = base::errorf("{}: Funktionen fehlen", path);  // stays loaded, never used
      continue;
    }
    // The handle is never closed, since the bound pointers point into it.
    return {path, std::nullopt};
  }
  return {"", err};
}

std::pair<bool, bool> CodecLoader::loadLocked() {
  // Stamped before trying, so the 10 s spacing in Codecs counts from the start of an attempt, also
  // a failed one.
  lastAttempt_ = now_();
  const auto load = [this](Lib& lib, std::string_view base, auto& api, auto& ready) {
    // A loaded library is never retried, so its table and published pointer do not change
    // afterwards.
    if (lib.loaded) return;
    auto [path, err] = tryLoad(base, api);
    if (err) {
      lib.err = err->text;
      return;
    }
    lib.loaded = true;
    lib.source = std::move(path);
    lib.err.clear();
    // Release pairs with the acquire in newOpusEnc and newMP3Enc: a reader that sees the pointer
    // sees every bound field.
    ready.store(&api, std::memory_order_release);
  };
  load(opus_, "opus", *opusApi_, opusReady_);
  load(mp3_, "mp3lame", *lameApi_, lameReady_);
  return {opus_.loaded, mp3_.loaded};
}

std::pair<bool, bool> CodecLoader::LoadCodecs() {
  std::lock_guard lock(mu_);
  return loadLocked();
}

CodecStatus CodecLoader::Codecs() {
  std::lock_guard lock(mu_);
  // With opus loaded and mp3 missing, a call 5 s after the last attempt only reports, and a call
  // 11 s after retries mp3. Once both are loaded, Codecs never retries.
  if ((!opus_.loaded || !mp3_.loaded) &&
      (!lastAttempt_ || now_() - *lastAttempt_ > std::chrono::seconds(10))) {
    loadLocked();
  }
  CodecStatus s;
  s.opus = opus_.loaded;
  s.mp3 = mp3_.loaded;
  s.opusFrom = opus_.source;
  s.mp3From = mp3_.source;
  // Errors are filled only for missing libraries, which is the same rule to_json uses for its
  // keys.
  if (!s.opus) s.opusErr = opus_.err;
  if (!s.mp3) s.mp3Err = mp3_.err;
  return s;
}

base::Result<opusEnc> CodecLoader::newOpusEnc(int sampleRate, int channels, int bitRate) const {
  // Read without the codec lock; stays null until loadLocked has published a complete table.
  const OpusApi* api = opusReady_.load(std::memory_order_acquire);
  if (api == nullptr) return base::Error{"opus not loaded"};
  void* e = ws_opus_new(*api, sampleRate, channels, bitRate);
  if (e == nullptr) return base::Error{"opus encoder init failed"};
  // The encoder keeps api to encode and free through it; the table is owned by the loader and
  // lives as long as it does.
  return opusEnc(api, e, channels);
}

base::Result<mp3Enc> CodecLoader::newMP3Enc(int sampleRate, int channels, int kbps) const {
  const LameApi* api = lameReady_.load(std::memory_order_acquire);
  if (api == nullptr) return base::Error{"lame not loaded"};
  void* g = ws_lame_new(*api, sampleRate, channels, kbps);
  if (g == nullptr) return base::Error{"lame init failed"};
  return mp3Enc(api, g, channels);
}

CodecLoader& codecLoader() {
  // A function-local static, built once on the first call, even when several threads call at once.
  static CodecLoader loader([] { return std::chrono::steady_clock::now(); }, true);
  return loader;
}

}  // namespace webstream
