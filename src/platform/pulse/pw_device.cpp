#include "platform/pulse/pw_device.h"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include "base/assert_role.h"
#include "platform/pulse/context.h"

namespace pulse {

namespace {

using std::chrono::milliseconds;

constexpr char kMonitorSuffix[] = ".monitor";

base::Error noEntity() { return base::Error{pa_strerror(PA_ERR_NOENTITY)}; }

// Nanoseconds of `units` of the graph clock's rate.
std::int64_t clockNs(std::int64_t units, const spa_fraction& rate) {
  if (rate.denom == 0) return 0;
  return units * 1'000'000'000 * static_cast<std::int64_t>(rate.num) / static_cast<std::int64_t>(rate.denom);
}

}  // namespace

PwDevice::PwDevice(const DeviceConfig& cfg, std::shared_ptr<PwConnection> conn)
    : Device(cfg), conn_(std::move(conn)), frameBytes_(sizeof(float) * cfg.channels), blocks_(cfg) {}

base::Result<std::unique_ptr<Device>> PwDevice::init(Context& ctx, const DeviceConfig& cfg) {
  const auto begun = std::chrono::steady_clock::now();
  // A loopback of the default output records the sink that is the default
  // now, by its own name, as on libpulse.
  std::string defaultSink;
  if (!cfg.id && cfg.type == DeviceType::Loopback) {
    auto s = ctx.defaultSink();
    if (!s) return s.error();
    if (s->empty()) return noEntity();
    defaultSink = std::move(*s);
  }
  auto conn = ctx.pwPool().acquire(cfg.ownLoop, leftOf(begun, kOpenLimit));
  if (!conn) return conn.error();
  std::unique_ptr<PwDevice> d(new PwDevice(cfg, std::move(*conn)));
  PwConnection::Lock lk(*d->conn_);
  auto target = d->targetLocked(defaultSink);
  if (!target) return target.error();
  if (auto r = d->connectLocked(*target, leftOf(begun, kOpenLimit)); !r) return r.error();
  return std::unique_ptr<Device>(std::move(d));
}

base::Result<PwDevice::Target> PwDevice::targetLocked(const std::string& defaultSink) {
  Target t;
  if (!defaultSink.empty()) {
    t = {defaultSink, true};
  } else if (cfg_.id) {
    t = {cfg_.id->name(), cfg_.type == DeviceType::Loopback};
    if (t.node.empty()) return noEntity();
  } else {
    return t;
  }
  auto id = conn_->nodeId(t.node);
  // libpulse names a sink's monitor "<sink>.monitor"; the graph records the
  // sink itself.
  if (!id && !t.sink && t.node.ends_with(kMonitorSuffix)) {
    t = {t.node.substr(0, t.node.size() - (sizeof kMonitorSuffix - 1)), true};
    id = conn_->nodeId(t.node);
  }
  if (!id) return noEntity();
  target_ = *id;
  return t;
}

base::Result<> PwDevice::connectLocked(const Target& t, milliseconds limit) {
  const bool play = cfg_.type == DeviceType::Playback;
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, play ? "Playback" : "Capture",
      PW_KEY_APP_NAME, "Sorvane X", PW_KEY_NODE_NAME, "Sorvane X", nullptr);
  // The graph runs at the period where it can, so that a period is
  // captured and played within one cycle: a node's latency is what it asks
  // of the graph's cycle, which the graph rounds down to a power of two (a
  // playback's 480 frames would become 256, a short cycle that makes a busy
  // graph late more often; rounded up it is 512).
  pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", std::bit_ceil(cfg_.periodFrames), cfg_.sampleRate);
  // The application's process, as libpulse streams carry it.
  pw_properties_setf(props, PW_KEY_APP_PROCESS_ID, "%d", static_cast<int>(getpid()));
  if (!t.node.empty()) {
    pw_properties_set(props, PW_KEY_TARGET_OBJECT, t.node.c_str());
    // An explicit device is never exchanged for another.
    pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
  }
  if (t.sink) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  // Device channel k is stream channel k, not remixed by position.
  if (cfg_.channels > 2) pw_properties_set(props, PW_KEY_STREAM_DONT_REMIX, "true");
  s_ = pw_stream_new(conn_->core(), "Sorvane X", props);
  if (!s_) return base::Error{pa_strerror(PA_ERR_INTERNAL)};
  static const pw_stream_events events = {
      .version = PW_VERSION_STREAM_EVENTS,
      .state_changed = &PwDevice::onState,
      .process = &PwDevice::onProcess,
  };
  pw_stream_add_listener(s_, &streamHook_, &events, this);
  if (target_ != SPA_ID_INVALID) {
    static const pw_registry_events registry = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global_remove = &PwDevice::onRemoved,
    };
    pw_registry_add_listener(conn_->registry(), &registryHook_, &registry, this);
    watching_ = true;
  }

  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = cfg_.sampleRate;
  info.channels = cfg_.channels;
  if (cfg_.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else if (cfg_.channels == 2) {
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
  } else {
    for (std::uint32_t c = 0; c < cfg_.channels; ++c) info.position[c] = SPA_AUDIO_CHANNEL_AUX0 + c;
  }
  std::uint8_t buf[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buf, sizeof buf);
  const spa_pod* params[] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                                  PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(s_, play ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return base::Error{pa_strerror(PA_ERR_INVALID)};
  }
  const auto state = [this] { return pw_stream_get_state(s_, nullptr); };
  conn_->waitFor([&] { return failed_.load() || state() == PW_STREAM_STATE_ERROR || state() >= PW_STREAM_STATE_PAUSED; },
                 limit);
  if (failed_.load() || state() == PW_STREAM_STATE_ERROR) return noEntity();
  if (state() < PW_STREAM_STATE_PAUSED) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  return {};
}

PwDevice::~PwDevice() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  stop();
  PwConnection::Lock lk(*conn_);
  if (watching_) spa_hook_remove(&registryHook_);
  if (s_) {
    spa_hook_remove(&streamHook_);
    pw_stream_destroy(s_);
    s_ = nullptr;
  }
}

std::string PwDevice::loopText() const {
  return "graph loop " + std::to_string(conn_->number()) + (cfg_.ownLoop ? " (own), " : " (shared), ") +
         conn_->schedText();
}

base::Result<> PwDevice::start() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  PwConnection::Lock lk(*conn_);
  if (!s_ || failed_.load(std::memory_order_acquire) || !conn_->alive() ||
      pw_stream_get_state(s_, nullptr) < PW_STREAM_STATE_PAUSED) {
    return base::Error{pa_strerror(PA_ERR_BADSTATE)};
  }
  restarted_.store(true, std::memory_order_relaxed);
  lastData_.store(steadyNs(), std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  if (pw_stream_set_active(s_, true) < 0) {
    running_.store(false, std::memory_order_release);
    return base::Error{pa_strerror(PA_ERR_BADSTATE)};
  }
  started_.store(true, std::memory_order_release);
  return {};
}

void PwDevice::stop() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  started_.store(false, std::memory_order_release);
  if (!running_.exchange(false, std::memory_order_acq_rel)) return;
  PwConnection::Lock lk(*conn_);
  // A callback that began before the store may still be running: once the
  // data loop is past this barrier, none is, and none after it calls the
  // user's callback.
  conn_->barrier();
  if (s_) pw_stream_set_active(s_, false);
}

bool PwDevice::started() const {
  if (!started_.load(std::memory_order_acquire) || failed_.load(std::memory_order_acquire) ||
      !conn_->alive()) {
    return false;
  }
  return cfg_.type == DeviceType::Playback || fresh(lastData_.load(std::memory_order_relaxed));
}

base::Result<std::int64_t> PwDevice::latencyUsec() const {
  PwConnection::Lock lk(*conn_);
  pw_time t{};
  if (!s_ || pw_stream_get_time_n(s_, &t, sizeof t) < 0) return base::Error{pa_strerror(PA_ERR_BADSTATE)};
  return clockNs(t.delay, t.rate) / 1000;
}

void PwDevice::onState(void* self, pw_stream_state old, pw_stream_state state, const char*) {
  auto* d = static_cast<PwDevice*>(self);
  // Unconnected after having been connected: the server dropped the stream.
  if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != state)) {
    d->failed_.store(true, std::memory_order_release);
  }
  d->conn_->signal();
}

void PwDevice::onRemoved(void* self, std::uint32_t id) {
  auto* d = static_cast<PwDevice*>(self);
  if (id != d->target_) return;
  d->failed_.store(true, std::memory_order_release);
  d->conn_->signal();
}

void PwDevice::cycle(const pw_time& t, std::size_t frames) noexcept {
  if (restarted_.exchange(false, std::memory_order_relaxed)) step_ = 0;
  // The graph's clock moves by one cycle each time; more means cycles went
  // by without this stream (it was late, or the graph ran dry).
  const std::uint64_t step = t.ticks - ticks_;
  if (step_ != 0 && step > step_ + step_ / 2 && cfg_.type == DeviceType::Playback) {
    underruns_.fetch_add(1, std::memory_order_relaxed);
  }
  step_ = step;
  ticks_ = t.ticks;
  // The cycle's first frame is heard the graph's delay after the cycle
  // began (playback); the last frame of a capture was taken that delay
  // before it.
  const std::int64_t delay = clockNs(t.delay, t.rate);
  const std::int64_t span = static_cast<std::int64_t>(frames) * 1'000'000'000 / cfg_.sampleRate;
  firstNs_ = cfg_.type == DeviceType::Playback ? t.now + delay : t.now - delay - span;
}

void PwDevice::onProcess(void* self) {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  auto* d = static_cast<PwDevice*>(self);
  pw_buffer* b = pw_stream_dequeue_buffer(d->s_);
  // None free: the graph still holds the last one, nothing was missed.
  if (!b) return;
  spa_data& data = b->buffer->datas[0];
  if (!data.data || !data.chunk) {
    pw_stream_queue_buffer(d->s_, b);
    return;
  }
  pw_time t{};
  pw_stream_get_time_n(d->s_, &t, sizeof t);
  const bool running = d->running_.load(std::memory_order_acquire);
  const auto due = [d](std::int64_t f) {
    return d->firstNs_ + (f - d->pos_) * 1'000'000'000 / d->cfg_.sampleRate;
  };
  std::size_t frames = 0;
  if (d->cfg_.type == DeviceType::Playback) {
    frames = data.maxsize / d->frameBytes_;
    if (b->requested != 0) frames = std::min<std::size_t>(frames, b->requested);
    d->cycle(t, frames);
    d->blocks_.play(static_cast<float*>(data.data), frames, running, d->underruns(), due);
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(d->frameBytes_);
    data.chunk->size = static_cast<std::uint32_t>(frames * d->frameBytes_);
  } else {
    d->lastData_.store(steadyNs(), std::memory_order_relaxed);
    const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
    frames = std::min(data.chunk->size, data.maxsize - offset) / d->frameBytes_;
    d->cycle(t, frames);
    d->blocks_.capture(static_cast<const float*>(data.data) + offset / sizeof(float), frames, running, due);
  }
  d->pos_ += static_cast<std::int64_t>(frames);
  pw_stream_queue_buffer(d->s_, b);
}

}  // namespace pulse
