/*
 * Finds the programs that are playing sound and captures one program's audio. Listing asks the
 * server for streams; each stream on the default output whose process id is valid, not this
 * process and not seen before gives one entry, named by its executable or its client's binary.
 * Excluded names are dropped and the rest sorted without regard to case. startSCKCapture takes one
 * of two paths. On the native layer a graph hands each period straight to the callback; otherwise
 * a capture writes its stream slots into an appMix, and the tick thread mixes one period at a time
 * and passes it to the callback.
 */
#include "engine/app_capture.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "base/clock.h"
#include "base/rt.h"
#include "base/wait_budget.h"
#include "engine/context.h"
#include "platform/pulse/app_streams.h"

namespace engine {

namespace {

std::string lower(std::string s) {
  // Each byte goes through unsigned char so tolower never receives a negative value.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The program behind a stream: its executable, else what the client said.
std::string appName(const pulse::AppStream& a) {
  std::string n = pulse::processName(a.pid);
  if (n.empty()) {
    n = a.binary;
    const auto slash = n.rfind('/');
    // Only the part after the last slash is kept; a binary without a slash is used as is.
    if (slash != std::string::npos) n = n.substr(slash + 1);
  }
  return n;
}

std::vector<pulse::AppStream> appStreams(Context& ctx) {
  std::vector<pulse::AppStream> out;
  (void)ctx.withServer([&](pulse::Context& c) -> base::Result<> {
    auto r = pulse::listAppStreams(c);
    if (!r) return r.error();
    out = std::move(*r);
    return {};
  });
  return out;
}

}  // namespace

bool sckExcluded(const std::string& name) {
  // The name is lowered before the lookup, so matching ignores case.
  static const std::set<std::string> kExcluded{"audiodg", "svchost", "msedgewebview2"};
  return kExcluded.contains(lower(name));
}

bool SCKSupported() { return pulse::probeAppCapture(); }

std::vector<SCKApp> SCKApps(Context& ctx) {
  base::WaitBudget budget(pulse::kQueryLimit);
  const std::int64_t self = ::getpid();
  std::vector<SCKApp> out;
  std::set<std::int64_t> seen;
  for (const auto& a : appStreams(ctx)) {
    // A process with several streams is listed only once, under its first qualifying stream.
    if (!a.onDefault || a.pid <= 0 || a.pid == self || seen.contains(a.pid)) continue;
    const std::string name = appName(a);
    if (name.empty() || sckExcluded(name)) continue;
    out.push_back({a.pid, name});
    seen.insert(a.pid);
  }
  // The stable sort keeps names that differ only in case in the order they were listed.
  std::stable_sort(out.begin(), out.end(),
                   [](const SCKApp& x, const SCKApp& y) { return lower(x.name) < lower(y.name); });
  return out;
}

std::int64_t resolveSCKPid(Context& ctx, std::int64_t pid, const std::string& name) {
  // A non-positive pid or an empty name is returned unchanged.
  if (pid <= 0 || name.empty()) return pid;
  // Process ids are reused: a saved id counts only while it runs the saved
  // program; otherwise the program is found by its name (its stream's
  // client names it where its executable cannot be read), or not at all.
  if (pulse::processName(pid) == name) return pid;
  for (const auto& a : appStreams(ctx)) {
    if (a.pid > 0 && appName(a) == name) return a.pid;
  }
  // 0 means the program was not found, and startSCKCapture refuses a pid of 0.
  return 0;
}

bool sckProgramMoved(Context& ctx, std::int64_t captured, std::int64_t pid, const std::string& name) {
  // Returns false when nothing was captured, no name was saved, or the captured process still runs
  // the saved program. Otherwise it returns true when resolving now gives a different pid,
  // including 0 when the program is gone.
  if (captured <= 0 || name.empty() || pulse::processName(captured) == name) return false;
  return resolveSCKPid(ctx, pid, name) != captured;
}

sckCapture::~sckCapture() { stop(); }

void sckCapture::stop() {
  if (graph_) graph_->stop();
  // The timer thread is joined before the capture stops, so no tick runs mix_ or the callback
  // after that point.
  if (clock_.joinable()) {
    clock_.request_stop();
    clock_.join();
  }
  if (cap_) cap_->stop();
}

// Uses the graph's state on the native path and the capture's otherwise; with neither, it reports
// false.
bool sckCapture::alive() const { return graph_ ? graph_->alive() : cap_ && cap_->alive(); }

int sckCapture::streams() const {
  if (graph_) return graph_->streams();
  return cap_ ? cap_->streams() : 0;
}

std::int64_t sckCapture::underruns() const {
  if (graph_) return static_cast<std::int64_t>(graph_->underruns());
  // Underruns come from the graph on the native path and from the mixer otherwise. Drops are
  // counted only by the mixer, so they read 0 with a graph.
  return mix_ ? mix_->underruns() : 0;
}

std::int64_t sckCapture::drops() const { return mix_ ? mix_->drops() : 0; }

void sckCapture::tick(std::stop_token st) {
  base::setThreadRole(base::ThreadRole::Audio);
  (void)base::requestRealtime();
  base::disableDenormals();
  const auto frames = static_cast<std::uint32_t>(mix_->period());
  // For example, 480 frames at 48000 Hz give a 10,000,000 ns period.
  const std::int64_t periodNs = std::int64_t{frames} * 1'000'000'000 / rate_;
  std::int64_t next = base::monotonicNs();
  while (!st.stop_requested()) {
    next += periodNs;
    const std::int64_t now = base::monotonicNs();
    // Far behind (the machine stalled): start the beat again rather than
    // rushing through the missed ticks.
    if (now - next > 4 * periodNs) next = now;
    const timespec at{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    // Sleeping to an absolute time keeps the time that mix and the callback take from making the
    // beat drift. A sleep that a signal interrupts is simply resumed.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    base::AudioWork work;
    mix_->mix(block_);
    // block_ holds 2 * period interleaved floats, and the callback receives them as `frames`
    // frames.
    cb_(user_, block_.data(), frames);
  }
}

std::unique_ptr<sckCapture> startSCKCapture(Context& ctx, std::int64_t pid, std::int64_t rate, std::size_t period,
                                            SCKFrames cb, void* user) {
  // Any invalid argument gives nullptr, including the 0 that resolveSCKPid returns for a program
  // it cannot find.
  if (pid == 0 || !cb || rate <= 0 || period == 0) return nullptr;
  std::unique_ptr<sckCapture> c(new sckCapture());
  c->rate_ = rate;
  c->pid_ = pid;
  c->cb_ = cb;
  c->user_ = user;
  if (ctx.layer() == pulse::Layer::Native) {
    pulse::PwAppCaptureConfig cfg;
    cfg.pid = pid;
    cfg.sampleRate = static_cast<std::uint32_t>(rate);
    cfg.periodFrames = static_cast<std::uint32_t>(period);
    cfg.user = c.get();
    // The graph passes the sckCapture back through user. This callback ignores the output pointer
    // and forwards the input to cb_.
    cfg.data = [](void* u, float*, const float* in, std::uint32_t frames) {
      auto* s = static_cast<sckCapture*>(u);
      s->cb_(s->user_, in, frames);
    };
    const auto r = ctx.withServer([&](pulse::Context& server) -> base::Result<> {
      auto g = pulse::PwAppCapture::start(server, cfg);
      if (!g) return g.error();
      c->graph_ = std::move(*g);
      return {};
    });
    // On failure c is destroyed here, and its stop finds nothing started.
    return r ? std::move(c) : nullptr;
  }
  // The mixer and the block must exist before the capture starts, because the capture's callbacks
  // write into mix_ through its raw pointer.
  c->mix_ = std::make_unique<appMix>(rate, period);
  c->block_.assign(2 * period, 0.0f);
  pulse::AppCaptureConfig cfg;
  cfg.pid = pid;
  cfg.sampleRate = static_cast<std::uint32_t>(rate);
  cfg.fragmentFrames = static_cast<std::uint32_t>(period);
  cfg.user = c->mix_.get();
  cfg.data = [](void* m, int slot, const float* in, std::uint32_t frames) {
    static_cast<appMix*>(m)->write(slot, in, frames);
  };
  cfg.opened = [m = c->mix_.get()](int slot) { m->opened(slot); };
  auto cap = pulse::AppCapture::start(std::move(cfg));
  if (!cap) return nullptr;
  c->cap_ = std::move(*cap);
  // The timer thread starts last, once cap_ is set. It holds a raw pointer to c, and stop, which
  // the destructor also runs, joins it before c is freed.
  c->clock_ = std::jthread([p = c.get()](std::stop_token st) { p->tick(st); });
  return c;
}

}  // namespace engine
