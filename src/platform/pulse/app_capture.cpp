#include "platform/pulse/app_capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "base/rt.h"
#include "platform/pulse/app_streams.h"

namespace pulse {

namespace {

// Changes come in bursts (a new stream: new, change, change); one look at
// the server after the burst serves them all.
constexpr milliseconds kSettle{10};
// A look at the server even without news (a missed event costs at most this).
constexpr int kRescanMs = 1000;
constexpr int kAppLoopNumber = -1;

}  // namespace

struct AppCapture::stream {
  AppCapture* owner = nullptr;
  int slot = 0;
  std::unique_ptr<Loop> loop;  // the stream's own connection
  pa_stream* s = nullptr;      // its loop locked
  std::uint32_t input = 0;     // the sink input it monitors
  std::uint32_t sink = 0;      // where that sink input played when opened
  std::atomic<bool> failed{false};
};

AppCapture::AppCapture(AppCaptureConfig cfg) : cfg_(std::move(cfg)) {
  slots_.resize(kMaxStreams);
  zeros_.assign(2 * std::size_t{cfg_.fragmentFrames}, 0.0f);
}

base::Result<std::unique_ptr<AppCapture>> AppCapture::start(AppCaptureConfig cfg) {
  if (cfg.pid == 0 || !cfg.data || cfg.sampleRate == 0 || cfg.fragmentFrames == 0) {
    return base::Error{pa_strerror(PA_ERR_INVALID)};
  }
  std::unique_ptr<AppCapture> c(new AppCapture(std::move(cfg)));
  // A control connection: the streams' data comes on connections of their own.
  auto l = Loop::connect("Sorvane X application capture", kConnectLimit);
  if (!l) return l.error();
  c->loop_ = std::move(*l);
  c->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (c->wake_ < 0) return base::Error{"eventfd failed"};
  {
    Loop::Lock lk(*c->loop_);
    pa_context_set_subscribe_callback(c->loop_->context(), &AppCapture::onEvent, c.get());
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT);
    if (pa_operation* op = pa_context_subscribe(c->loop_->context(), mask, nullptr, nullptr)) pa_operation_unref(op);
  }
  c->follower_ = std::jthread([p = c.get()](std::stop_token st) { p->follow(st); });
  return c;
}

AppCapture::~AppCapture() { stop(); }

void AppCapture::stop() {
  if (follower_.joinable()) {
    follower_.request_stop();
    nudge();
    follower_.join();
  }
  for (auto& s : slots_) {
    if (s) close(*s);
  }
  if (loop_) {
    {
      Loop::Lock lk(*loop_);
      pa_context_set_subscribe_callback(loop_->context(), nullptr, nullptr);
    }
    loop_.reset();
  }
  if (wake_ >= 0) {
    ::close(wake_);
    wake_ = -1;
  }
}

bool AppCapture::alive() const { return loop_ && loop_->alive(); }

void AppCapture::nudge() noexcept {
  const std::uint64_t one = 1;
  // Non-blocking; a full counter already means "look again".
  (void)!::write(wake_, &one, sizeof one);
}

void AppCapture::follow(std::stop_token st) {
  base::setThreadRole(base::ThreadRole::Control);
  while (!st.stop_requested()) {
    reconcile();
    pollfd p{wake_, POLLIN, 0};
    if (::poll(&p, 1, kRescanMs) > 0) {
      std::this_thread::sleep_for(kSettle);
      std::uint64_t n;
      (void)!::read(wake_, &n, sizeof n);
    }
  }
}

bool AppCapture::wanted(std::int64_t pid) const {
  if (cfg_.pid > 0) return pid > 0 && inProcessTree(pid, cfg_.pid);
  // Streams without a process (a loopback module's) belong to no program.
  return !(pid > 0 && inProcessTree(pid, cfg_.self));
}

void AppCapture::reconcile() {
  std::vector<AppStream> list;
  {
    Loop::Lock lk(*loop_);
    if (!loop_->alive()) return;
    auto r = listAppStreams(*loop_);
    if (!r) return;
    list = std::move(*r);
  }
  // /proc is read without the loop lock: the server's news must not wait.
  std::erase_if(list, [this](const AppStream& a) { return a.monitor.empty() || !wanted(a.pid); });

  for (auto& s : slots_) {
    if (!s) continue;
    auto it = std::find_if(list.begin(), list.end(), [&](const AppStream& a) { return a.index == s->input; });
    if (it == list.end() || it->sink != s->sink || s->failed.load()) close(*s);
  }
  for (const AppStream& a : list) {
    const bool have = std::any_of(slots_.begin(), slots_.end(), [&](const auto& s) { return s && s->input == a.index; });
    if (have) continue;
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s; });
    if (free == slots_.end()) break;
    // A stream that cannot open now is tried again on the next look.
    (void)open(a, static_cast<int>(free - slots_.begin()));
  }
}

bool AppCapture::open(const AppStream& a, int slot) {
  auto st = std::make_unique<stream>();
  st->owner = this;
  st->slot = slot;
  st->input = a.index;
  st->sink = a.sink;
  // Its thread delivers audio: it asks for the priority of a device loop
  // (numbered apart from the pool's loops, which count from 1).
  auto l = Loop::connect("Sorvane X application capture", kConnectLimit, kAppLoopNumber);
  if (!l) return false;
  st->loop = std::move(*l);
  Loop::Lock lk(*st->loop);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, cfg_.sampleRate, 2};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  st->s = pa_stream_new(st->loop->context(), "Sorvane X application capture", &spec, &map);
  if (!st->s) return false;
  if (cfg_.opened) cfg_.opened(slot);
  pa_stream_set_monitor_stream(st->s, a.index);
  pa_stream_set_read_callback(st->s, &AppCapture::onRead, st.get());
  pa_stream_set_state_callback(st->s, &AppCapture::onState, st.get());
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = cfg_.fragmentFrames * 2 * sizeof(float);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(st->s, a.monitor.c_str(), &attr, flags) < 0) {
    pa_stream_set_read_callback(st->s, nullptr, nullptr);
    pa_stream_set_state_callback(st->s, nullptr, nullptr);
    pa_stream_unref(st->s);
    return false;
  }
  slots_[static_cast<std::size_t>(slot)] = std::move(st);
  open_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void AppCapture::close(stream& s) {
  {
    // Locked: no callback of the stream runs now or after.
    Loop::Lock lk(*s.loop);
    pa_stream_set_read_callback(s.s, nullptr, nullptr);
    pa_stream_set_state_callback(s.s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s.s))) pa_stream_disconnect(s.s);
    pa_stream_unref(s.s);
  }
  slots_[static_cast<std::size_t>(s.slot)].reset();  // ends its connection
  open_.fetch_sub(1, std::memory_order_relaxed);
}

void AppCapture::onRead(pa_stream* ps, size_t, void* self) {
  auto& st = *static_cast<stream*>(self);
  AppCapture& c = *st.owner;
  constexpr std::size_t kFrame = 2 * sizeof(float);
  while (pa_stream_readable_size(ps) > 0) {
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(ps, &data, &n) < 0 || n == 0) break;
    {
      base::AudioWork work;
      std::size_t frames = n / kFrame;
      if (data) {
        c.cfg_.data(c.cfg_.user, st.slot, static_cast<const float*>(data), static_cast<std::uint32_t>(frames));
      } else {
        // A hole: silence of the same length, in pieces of the zero block.
        while (frames > 0) {
          const auto piece = std::min<std::size_t>(frames, c.zeros_.size() / 2);
          c.cfg_.data(c.cfg_.user, st.slot, c.zeros_.data(), static_cast<std::uint32_t>(piece));
          frames -= piece;
        }
      }
    }
    pa_stream_drop(ps);
  }
}

void AppCapture::onState(pa_stream* ps, void* self) {
  auto& st = *static_cast<stream*>(self);
  const auto state = pa_stream_get_state(ps);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    st.failed.store(true);
    st.owner->nudge();
  }
}

void AppCapture::onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
  static_cast<AppCapture*>(self)->nudge();
}

}  // namespace pulse
