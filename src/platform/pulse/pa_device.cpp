#include "platform/pulse/pa_device.h"

#include <algorithm>
#include <chrono>

#include "base/assert_role.h"

namespace pulse {

namespace {

pa_channel_map channelMap(std::uint32_t channels) {
  pa_channel_map m;
  if (channels <= 2) {
    pa_channel_map_init_auto(&m, channels, PA_CHANNEL_MAP_DEFAULT);
  } else {
    // Index map: device channel k is stream channel k (with NO_REMAP).
    pa_channel_map_init_extend(&m, channels, PA_CHANNEL_MAP_AUX);
  }
  return m;
}

}  // namespace

PaDevice::PaDevice(const DeviceConfig& cfg, std::shared_ptr<LoopPool> pool, std::shared_ptr<Loop> loop,
                   bool followRequests)
    : Device(cfg), pool_(std::move(pool)), loop_(std::move(loop)), frameBytes_(sizeof(float) * cfg.channels),
      followRequests_(followRequests), queueFrames_(kShortQueue), blocks_(cfg, followRequests ? kMaxPeriod : 0) {}

base::Result<std::unique_ptr<Device>> PaDevice::init(Context& ctx, const DeviceConfig& cfg, bool followRequests) {
  const auto begun = std::chrono::steady_clock::now();
  auto loop = ctx.pool().acquire(cfg.ownLoop, kOpenLimit);
  if (!loop) return loop.error();
  std::unique_ptr<PaDevice> d(new PaDevice(cfg, ctx.sharedPool(), std::move(*loop), followRequests));
  Loop::Lock lk(*d->loop_);
  if (followRequests) {
    auto server = d->serverInfo(leftOf(begun, kOpenLimit));
    if (!server) return server.error();
    // PipeWire's pulse server buffers a playback in whole graph cycles: a
    // queue shorter than the cycle can keep a starting stream from ever
    // playing (seen at a 1024-frame cycle), and it never reports that.
    if (server->name.find("PipeWire") != std::string::npos) d->queueFrames_ = kPipeWireQueue;
  }
  auto name = d->serverName(leftOf(begun, kOpenLimit));
  if (!name) return name.error();
  if (auto r = d->connectLocked(*name, leftOf(begun, kOpenLimit)); !r) return r.error();
  return std::unique_ptr<Device>(std::move(d));
}

base::Result<PaDevice::ServerInfo> PaDevice::serverInfo(milliseconds limit) const {
  struct Q {
    const Loop* loop;
    ServerInfo info;
    bool done = false;
  } q{loop_.get()};
  pa_operation* op = pa_context_get_server_info(
      loop_->context(),
      [](pa_context*, const pa_server_info* i, void* p) {
        auto* q = static_cast<Q*>(p);
        if (i && i->server_name) q->info.name = i->server_name;
        if (i && i->default_sink_name) q->info.defaultSink = i->default_sink_name;
        q->done = true;
        q->loop->signal();
      },
      &q);
  if (!loop_->await(op, limit) || !q.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  return q.info;
}

// The server's name of the device to open ("" = the default). A loopback of
// the default output records the default sink's monitor by its own name, so
// every later reading (loop guard, stream lists) sees which sink it records.
base::Result<std::string> PaDevice::serverName(milliseconds limit) const {
  if (!cfg_.id && cfg_.type != DeviceType::Loopback) return std::string();
  const auto begun = std::chrono::steady_clock::now();
  std::string sink;
  if (cfg_.id) {
    sink = cfg_.id->name();
    if (sink.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
    if (cfg_.type != DeviceType::Loopback) return sink;
  } else {
    auto server = serverInfo(limit);
    if (!server) return server.error();
    if (server->defaultSink.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
    sink = std::move(server->defaultSink);
  }
  // A sink's monitor is usually "<sink>.monitor", but only the server knows.
  struct Q {
    const Loop* loop;
    std::string monitor;
    bool done = false;
  } q{loop_.get()};
  pa_operation* op = pa_context_get_sink_info_by_name(
      loop_->context(), sink.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* p) {
        auto* q = static_cast<Q*>(p);
        if (eol == 0 && i->monitor_source_name) q->monitor = i->monitor_source_name;
        if (eol != 0) {
          q->done = true;
          q->loop->signal();
        }
      },
      &q);
  if (!loop_->await(op, leftOf(begun, limit)) || !q.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  if (q.monitor.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
  return q.monitor;
}

base::Result<> PaDevice::connectLocked(const std::string& deviceName, milliseconds limit) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, cfg_.sampleRate,
                            static_cast<std::uint8_t>(cfg_.channels)};
  const pa_channel_map map = channelMap(cfg_.channels);
  s_ = pa_stream_new(loop_->context(), "Sorvane X", &spec, &map);
  if (!s_) return loop_->lastError();
  pa_stream_set_state_callback(s_, &PaDevice::onState, this);
  int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
              PA_STREAM_INTERPOLATE_TIMING;
  if (cfg_.id) flags |= PA_STREAM_DONT_MOVE;
  // Without these a multi-channel stream is remixed by channel position and
  // an aux-mapped source reads all zeros.
  if (cfg_.channels > 2) flags |= PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS;
  const std::uint32_t periodBytes = cfg_.periodFrames * static_cast<std::uint32_t>(frameBytes_);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  const char* dev = deviceName.empty() ? nullptr : deviceName.c_str();
  int rc;
  if (cfg_.type == DeviceType::Playback) {
    if (followRequests_) {
      attr = queueAttr();
    } else {
      // Three periods queued, asked for one period at a time.
      attr.tlength = 3 * periodBytes;
      attr.minreq = periodBytes;
    }
    pa_stream_set_write_callback(s_, &PaDevice::onWrite, this);
    pa_stream_set_underflow_callback(s_, &PaDevice::onUnderflow, this);
    rc = pa_stream_connect_playback(s_, dev, &attr, static_cast<pa_stream_flags_t>(flags),
                                    nullptr, nullptr);
  } else {
    attr.fragsize = periodBytes;
    pa_stream_set_read_callback(s_, &PaDevice::onRead, this);
    rc = pa_stream_connect_record(s_, dev, &attr, static_cast<pa_stream_flags_t>(flags));
  }
  if (rc < 0) return loop_->lastError();
  const auto state = [this] { return pa_stream_get_state(s_); };
  loop_->waitFor([&] { return !PA_STREAM_IS_GOOD(state()) || state() == PA_STREAM_READY; },
                 limit);
  if (state() == PA_STREAM_READY) return {};
  if (PA_STREAM_IS_GOOD(state())) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  return loop_->lastError();
}

PaDevice::~PaDevice() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  stop();
  if (s_) {
    Loop::Lock lk(*loop_);
    pa_stream_set_state_callback(s_, nullptr, nullptr);
    pa_stream_set_read_callback(s_, nullptr, nullptr);
    pa_stream_set_write_callback(s_, nullptr, nullptr);
    pa_stream_set_underflow_callback(s_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) pa_stream_disconnect(s_);
    pa_stream_unref(s_);
    s_ = nullptr;
  }
  pool_->release(loop_);
}

std::string PaDevice::loopText() const {
  return "loop " + std::to_string(loop_->number()) + (cfg_.ownLoop ? " (own), " : " (shared), ") +
         loop_->schedText();
}

base::Result<> PaDevice::start() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  Loop::Lock lk(*loop_);
  if (!s_ || pa_stream_get_state(s_) != PA_STREAM_READY || !loop_->alive()) {
    return base::Error{pa_strerror(PA_ERR_BADSTATE)};
  }
  running_ = true;
  lastData_.store(steadyNs(), std::memory_order_relaxed);
  if (!loop_->await(pa_stream_cork(s_, 0, nullptr, nullptr), kQueryLimit)) {
    running_ = false;
    return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  }
  started_.store(true, std::memory_order_release);
  return {};
}

void PaDevice::stop() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  started_.store(false, std::memory_order_release);
  // From a callback the lock is already held and waiting would deadlock:
  // the contract forbids it; at least stop calling back.
  if (!s_ || loop_->inLoopThread()) {
    running_ = false;
    return;
  }
  // Callbacks run with the loop's lock held: once we hold it, none is running,
  // and none after this calls the user's callback.
  Loop::Lock lk(*loop_);
  if (!running_) return;
  running_ = false;
  // The server is told, not waited for: a start after this is queued behind it.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(s_))) {
    if (pa_operation* op = pa_stream_cork(s_, 1, nullptr, nullptr)) pa_operation_unref(op);
  }
}

base::Result<std::int64_t> PaDevice::latencyUsec() const {
  Loop::Lock lk(*loop_);
  pa_usec_t us = 0;
  int negative = 0;
  if (!s_ || pa_stream_get_latency(s_, &us, &negative) < 0) return loop_->lastError();
  return negative ? -static_cast<std::int64_t>(us) : static_cast<std::int64_t>(us);
}

void PaDevice::onState(pa_stream* s, void* self) {
  auto* d = static_cast<PaDevice*>(self);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) d->failed_.store(true, std::memory_order_release);
  d->loop_->signal();
}

void PaDevice::onUnderflow(pa_stream* s, void* self) {
  auto* d = static_cast<PaDevice*>(self);
  d->underruns_.fetch_add(1, std::memory_order_relaxed);
  if (!d->followRequests_ || d->queueFrames_ >= kLongQueue) return;
  // The host answers later than the short queue allows.
  d->queueFrames_ = kLongQueue;
  const pa_buffer_attr attr = d->queueAttr();
  if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr)) pa_operation_unref(op);
}

pa_buffer_attr PaDevice::queueAttr() const {
  const auto unset = static_cast<std::uint32_t>(-1);
  const auto bytes = static_cast<std::uint32_t>(frameBytes_);
  return {unset, queueFrames_ * bytes, unset, kRequestFrames * bytes, unset};
}

std::int64_t PaDevice::dueNs(std::int64_t frames) const noexcept {
  // The server's last report ties one stream position to its clock: the
  // frame it read (playback) is heard its sink's latency after the report,
  // the frame it wrote (capture) was captured its source's latency before.
  // A sink's monitor hands on what the sink rendered ahead of hearing it:
  // the report then carries that sink's latency too, and the frame is heard
  // that much after the report. The period's first frame lies that many
  // frames after it. The report is on the wall clock; it is moved to the
  // steady clock by their present difference. (The server's interpolation
  // between reports drifts by milliseconds within a second; its reports do
  // not.)
  const pa_timing_info* t = pa_stream_get_timing_info(s_);
  if (!t) return -1;
  const bool play = cfg_.type == DeviceType::Playback;
  if (play ? t->read_index_corrupt : t->write_index_corrupt) return -1;
  const std::int64_t at = (play ? t->read_index : t->write_index) / static_cast<std::int64_t>(frameBytes_);
  const std::int64_t lat = play ? static_cast<std::int64_t>(t->sink_usec) * 1000
                                 : (static_cast<std::int64_t>(t->source_usec) - static_cast<std::int64_t>(t->sink_usec)) * 1000;
  const std::int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t reported = static_cast<std::int64_t>(t->timestamp.tv_sec) * 1'000'000'000 +
                                static_cast<std::int64_t>(t->timestamp.tv_usec) * 1000 - wall + steadyNs();
  return reported + (play ? lat : -lat) + (frames - at) * 1'000'000'000 / cfg_.sampleRate;
}

void PaDevice::onWrite(pa_stream* s, size_t nbytes, void* self) {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  auto* d = static_cast<PaDevice*>(self);
  const auto due = [d](std::int64_t f) { return d->dueNs(f); };
  while (nbytes >= d->frameBytes_) {
    void* buf = nullptr;
    size_t n = nbytes;
    if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
    const std::size_t frames = std::min(n, nbytes) / d->frameBytes_;
    // The underflow notice comes on this thread too, between periods.
    if (d->followRequests_) {
      d->blocks_.playCycle(static_cast<float*>(buf), frames, d->running_, d->underruns(), due);
    } else {
      d->blocks_.play(static_cast<float*>(buf), frames, d->running_, d->underruns(), due);
    }
    if (frames == 0 ||
        pa_stream_write(s, buf, frames * d->frameBytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      pa_stream_cancel_write(s);
      return;
    }
    nbytes -= frames * d->frameBytes_;
  }
}

void PaDevice::onRead(pa_stream* s, size_t, void* self) {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  auto* d = static_cast<PaDevice*>(self);
  d->lastData_.store(steadyNs(), std::memory_order_relaxed);
  const auto due = [d](std::int64_t f) { return d->dueNs(f); };
  for (;;) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
    // A hole (no data) reads as silence.
    d->blocks_.capture(static_cast<const float*>(data), n / d->frameBytes_, d->running_, due);
    pa_stream_drop(s);
  }
}

}  // namespace pulse
