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

PwDevice::PwDevice(const DeviceConfig& cfg, std::shared_ptr<PwConnection> conn, bool followCycle, bool unlinked)
    : Device(cfg), conn_(std::move(conn)), frameBytes_(sizeof(float) * cfg.channels), followCycle_(followCycle),
      unlinked_(unlinked), blocks_(cfg) {}

base::Result<std::unique_ptr<Device>> PwDevice::init(Context& ctx, const DeviceConfig& cfg, bool followCycle) {
  auto d = open(ctx, cfg, followCycle, false);
  if (!d) return d.error();
  return std::unique_ptr<Device>(std::move(*d));
}

base::Result<std::unique_ptr<PwDevice>> PwDevice::initUnlinked(Context& ctx, const DeviceConfig& cfg) {
  if (cfg.type != DeviceType::Capture || cfg.id) return base::Error{pa_strerror(PA_ERR_INVALID)};
  return open(ctx, cfg, false, true);
}

base::Result<std::unique_ptr<PwDevice>> PwDevice::open(Context& ctx, const DeviceConfig& cfg, bool followCycle,
                                                       bool unlinked) {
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
  std::unique_ptr<PwDevice> d(new PwDevice(cfg, std::move(*conn), followCycle, unlinked));
  PwConnection::Lock lk(*d->conn_);
  auto target = d->targetLocked(defaultSink, leftOf(begun, kOpenLimit));
  if (!target) return target.error();
  if (auto r = d->connectLocked(*target, leftOf(begun, kOpenLimit)); !r) return r.error();
  return d;
}

std::uint32_t PwDevice::nodeId() const { return s_ ? pw_stream_get_node_id(s_) : SPA_ID_INVALID; }

base::Result<PwDevice::Target> PwDevice::targetLocked(const std::string& defaultSink, milliseconds limit) {
  Target t;
  if (!defaultSink.empty()) {
    t = {defaultSink, true};
  } else if (cfg_.id) {
    t = {cfg_.id->name(), cfg_.type == DeviceType::Loopback};
    if (t.node.empty()) return noEntity();
  } else {
    return t;
  }
  auto find = [&] {
    auto id = conn_->nodeId(t.node);
    // libpulse names a sink's monitor "<sink>.monitor"; the graph records
    // the sink itself.
    if (!id && !t.sink && t.node.ends_with(kMonitorSuffix)) {
      t = {t.node.substr(0, t.node.size() - (sizeof kMonitorSuffix - 1)), true};
      id = conn_->nodeId(t.node);
    }
    return id;
  };
  auto id = find();
  // A device listed a moment ago (just plugged in, or made by another
  // program) may not have reached this connection's registry yet: ask the
  // server once before calling it missing.
  if (!id && conn_->sync(limit)) id = find();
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
  if (unlinked_) {
    // The session manager leaves the node alone (it would link it to the
    // default source), and the graph runs it while nothing is linked.
    pw_properties_set(props, PW_KEY_NODE_AUTOCONNECT, "false");
    pw_properties_set(props, PW_KEY_NODE_ALWAYS_PROCESS, "true");
  }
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
  const auto flags = static_cast<pw_stream_flags>((unlinked_ ? 0 : PW_STREAM_FLAG_AUTOCONNECT) |
                                                  PW_STREAM_FLAG_INACTIVE | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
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

std::size_t PwDevice::cycle(const pw_time& t, std::size_t frames, std::int64_t nowNs) noexcept {
  if (restarted_.exchange(false, std::memory_order_relaxed)) gaps_.reset();
  // The cycle's first frame is heard the graph's delay after the cycle
  // began (playback); the last frame of a capture was taken that delay
  // before it.
  const std::int64_t delay = clockNs(t.delay, t.rate);
  const std::int64_t span = static_cast<std::int64_t>(frames) * 1'000'000'000 / cfg_.sampleRate;
  firstNs_ = cfg_.type == DeviceType::Playback ? t.now + delay : t.now - delay - span;
  const bool loopStalled = span > 0 && conn_->processed(nowNs, span);
  const std::int64_t missed = gaps_.next(t.ticks, t.rate.num, t.rate.denom, cfg_.sampleRate,
                                         static_cast<std::int64_t>(frames), loopStalled);
  if (missed > 0) underruns_.fetch_add(1, std::memory_order_relaxed);
  if (cfg_.type == DeviceType::Playback) return 0;
  // Cycles the whole loop missed, its playback (if any) missed too: the
  // channel's ring is short of nothing then, and silence would only
  // lengthen it.
  return gaps_.loopMissed() ? 0 : static_cast<std::size_t>(missed);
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
  const std::int64_t now = steadyNs();
  pw_time t{};
  pw_stream_get_time_n(d->s_, &t, sizeof t);
  const bool running = d->running_.load(std::memory_order_acquire);
  const auto due = [d](std::int64_t f) {
    return d->firstNs_ + (f - d->pos_) * 1'000'000'000 / d->cfg_.sampleRate;
  };
  std::size_t frames = 0;
  if (d->cfg_.type == DeviceType::Playback) {
    frames = std::min<std::size_t>(data.maxsize / d->frameBytes_,
                                   b->requested != 0 ? b->requested : d->cfg_.periodFrames);
    d->cycle(t, frames, now);
    auto* out = static_cast<float*>(data.data);
    if (d->followCycle_) {
      d->blocks_.playCycle(out, frames, running, d->underruns(), due);
    } else {
      d->blocks_.play(out, frames, running, d->underruns(), due);
    }
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(d->frameBytes_);
    data.chunk->size = static_cast<std::uint32_t>(frames * d->frameBytes_);
  } else {
    d->lastData_.store(now, std::memory_order_relaxed);
    const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
    frames = std::min(data.chunk->size, data.maxsize - offset) / d->frameBytes_;
    // What the graph captured while this stream missed cycles is gone;
    // silence holds its place, or every missed cycle would shorten the
    // channel's ring for good until it ran dry. The gap is known a cycle
    // late, so the silence comes a cycle after it.
    if (const std::size_t missed = d->cycle(t, frames, now); missed > 0) {
      d->pos_ += static_cast<std::int64_t>(missed);
      d->blocks_.capture(nullptr, missed, running, due);
    }
    d->blocks_.capture(static_cast<const float*>(data.data) + offset / sizeof(float), frames, running, due);
  }
  d->pos_ += static_cast<std::int64_t>(frames);
  pw_stream_queue_buffer(d->s_, b);
}

}  // namespace pulse
