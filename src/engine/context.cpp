/*
 * Every server question passes through devices, deviceInfo, initDevice or withServer. Each takes
 * enumMu_ within the calling thread's wait budget and fails as closed once Close has dropped the
 * enumerator. The public lists open one query-limit budget. They build DeviceInfo entries through
 * listed, which skips tap devices and reads channel counts through cachedChannels, taking chanMu_
 * before enumMu_. deviceLists enumerates sinks and sources once each and reuses the sinks for the
 * loopback entries.
 */
#include "engine/context.h"

#include <fmt/format.h>

#include "base/wait_budget.h"

namespace engine {

namespace {

// Computed once when the engine starts, like the monotonic time zero.
const std::string& tapPrefixHex() {
  // A function-local static, built on the first call; NewContext makes that call at start so no
  // list call pays for it.
  static const std::string hex = pulse::hexText(kTapIDPrefix);
  return hex;
}

base::Error closedError() { return base::Error{"audio context closed"}; }

// A lock held across another task's wait for the server, taken within the
// calling thread's wait budget.
using Budgeted = std::unique_lock<std::timed_mutex>;

// The budget ran out before the lock was had: as a wait for the server ends.
base::Error timedOut() { return base::Error{pa_strerror(PA_ERR_TIMEOUT)}; }

std::vector<DeviceInfo> loopbackEntries(const std::vector<pulse::DeviceRecord>& sinks) {
  std::vector<DeviceInfo> out;
  // Each sink becomes an input entry with the sink's own id text, not default, loopback, and 0
  // channels. Tap devices are not filtered here.
  for (const auto& r : sinks) out.push_back({idText(r.id), "System Audio: " + r.name, false, true, 0});
  return out;
}

}  // namespace

std::string idText(const pulse::DeviceID& id) { return id.hex(); }

bool isTapDevice(const std::string& name, const std::string& text) {
  return name == kTapName || text.starts_with(tapPrefixHex());
}

base::Result<std::unique_ptr<Context>> Context::NewContext(pulse::LayerChoice choice, base::Clock& clock) {
  // Builds the tap prefix's hex text before any list call needs it.
  tapPrefixHex();
  auto c = pulse::Context::init(choice);
  if (!c) return base::wrap("audio context: ", c.error());
  // Taken before *c is moved into the Context, which then owns this same object through ctx_.
  pulse::Context* native = c->get();
  auto ctx = std::make_unique<Context>(std::move(*c), clock);
  ctx->native_ = native;
  // Atomic, so layer() reads it without taking enumMu_.
  ctx->layer_.store(native->layer());
  ctx->layerWhy_ = native->nativeWhy();
  return ctx;
}

Context::Context(std::unique_ptr<pulse::Enumerator> e, base::Clock& clock)
    : clock_(clock), ctx_(std::move(e)) {}

Context::~Context() { Close(); }

void Context::Close() {
  std::lock_guard lk(enumMu_);
  // A second call returns here. Clearing native_ together with ctx_ makes every later query report
  // the context closed.
  if (!ctx_) return;
  ctx_.reset();
  native_ = nullptr;
  layer_.store(pulse::Layer::Pulse);
  layerWhy_.clear();
}

base::Result<> Context::withServer(const std::function<base::Result<>(pulse::Context&)>& f) {
  Budgeted lk(enumMu_, std::defer_lock);
  // Fails when the thread's wait budget runs out before the lock is free; the result then reads as
  // a server timeout.
  if (!base::WaitBudget::lock(lk)) return timedOut();
  // A test enumerator sets ctx_ but never native_, so this also reports "closed" there, while
  // devices and deviceInfo still work.
  if (!native_) return closedError();
  return f(*native_);
}

pulse::Layer Context::layer() { return layer_.load(); }

std::string Context::layerWhy() {
  std::lock_guard lk(enumMu_);
  return layerWhy_;
}

base::Result<std::unique_ptr<pulse::Device>> Context::initDevice(const pulse::DeviceConfig& cfg) {
  Budgeted lk(enumMu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return timedOut();
  if (!native_) return closedError();
  return pulse::Device::init(*native_, cfg);
}

base::Result<std::vector<pulse::DeviceRecord>> Context::devices(DeviceType type) {
  Budgeted lk(enumMu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return timedOut();
  if (!ctx_) return closedError();
  return ctx_->devices(type);
}

base::Result<pulse::DeviceRecord> Context::deviceInfo(DeviceType type, const pulse::DeviceID& id) {
  Budgeted lk(enumMu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return timedOut();
  if (!ctx_) return closedError();
  return ctx_->deviceInfo(type, id);
}

std::vector<DeviceInfo> Context::listed(const std::vector<pulse::DeviceRecord>& recs,
                                        DeviceType type) {
  std::vector<DeviceInfo> out;
  for (const auto& r : recs) {
    std::string text = idText(r.id);
    // Tap devices are matched by name or by id-text prefix.
    if (isTapDevice(r.name, text)) continue;
    // May ask the server for a channel count under the same budget as the enumeration.
    out.push_back({std::move(text), r.name, r.isDefault, false, cachedChannels(type, r.id)});
  }
  return out;
}

base::Result<std::vector<DeviceInfo>> Context::OutputDevices() {
  // One budget covers the enumeration and every channel count of the list.
  base::WaitBudget budget(pulse::kQueryLimit);
  auto recs = devices(DeviceType::Playback);
  if (!recs) return recs.error();
  return listed(*recs, DeviceType::Playback);
}

base::Result<std::vector<DeviceInfo>> Context::InputDevices() {
  base::WaitBudget budget(pulse::kQueryLimit);
  auto recs = devices(DeviceType::Capture);
  if (!recs) return recs.error();
  auto out = listed(*recs, DeviceType::Capture);
  // Enumerates the playback devices a second time; if that fails, the call still succeeds without
  // loopback entries.
  for (auto& l : loopbackInputs()) out.push_back(std::move(l));
  return out;
}

std::vector<DeviceInfo> Context::loopbackInputs() {
  auto recs = devices(DeviceType::Playback);
  if (!recs) return {};
  return loopbackEntries(*recs);
}

base::Result<DeviceLists> Context::deviceLists() {
  DeviceLists l;
  auto sinks = devices(DeviceType::Playback);
  // Either enumeration failing fails the whole call; no partial lists are returned.
  if (!sinks) return sinks.error();
  auto sources = devices(DeviceType::Capture);
  if (!sources) return sources.error();
  l.outs = listed(*sinks, DeviceType::Playback);
  l.ins = listed(*sources, DeviceType::Capture);
  for (auto& e : loopbackEntries(*sinks)) l.ins.push_back(std::move(e));
  l.sinks = std::move(*sinks);
  l.sources = std::move(*sources);
  return l;
}

base::Result<pulse::DeviceID> Context::findDeviceID(DeviceType type, const std::string& text) {
  auto recs = devices(type);
  if (!recs) return recs.error();
  for (const auto& r : *recs) {
    // An empty text is refused outright, whatever the ids hold.
    if (!text.empty() && idText(r.id) == text) return r.id;
  }
  return base::errorf("device not found: {}", text);
}

std::int64_t Context::deviceChannels(DeviceType type, const pulse::DeviceID& id) {
  auto info = deviceInfo(type, id);
  if (!info) return 0;
  std::int64_t n = 0;
  // Takes the largest count over the native formats; a device with no formats gives 0.
  for (const auto& f : info->nativeFormats) n = std::max<std::int64_t>(n, f.channels);
  return n;
}

std::int64_t Context::cachedChannels(DeviceType type, const pulse::DeviceID& id) {
  Budgeted lk(chanMu_, std::defer_lock);
  // On timeout the 0 is returned without being cached, so the next call asks again.
  if (!base::WaitBudget::lock(lk)) return 0;  // not asked: nothing to cache
  const auto now = clock_.now();
  const chanKey key{type, id};
  auto it = chanCache_.find(key);
  // An entry younger than 20 s is reused: one stored at 0 s answers at 19 s, and at 20 s the
  // device is asked again. Failures stored as 0 are reused the same way.
  if (it != chanCache_.end() && now - it->second.at < kChannelCacheAge) return it->second.n;
  // Called with chanMu_ held, and it takes enumMu_ inside: the documented lock order.
  const std::int64_t n = deviceChannels(type, id);
  chanCache_[key] = {n, now};
  return n;
}

std::string Context::DebugFormats(bool playback, const std::string& text) {
  const auto type = playback ? DeviceType::Playback : DeviceType::Capture;
  auto id = findDeviceID(type, text);
  if (!id) return "find: " + id.error().text;
  auto info = deviceInfo(type, *id);
  if (!info) return "info: " + info.error().text;
  std::string out = fmt::format("{} Formate:", info->nativeFormats.size());
  for (const auto& f : info->nativeFormats) {
    // The format value is printed as its unsigned number.
    out += fmt::format(" [fmt={} ch={} sr={}]", static_cast<std::uint32_t>(f.format), f.channels,
                       f.sampleRate);
  }
  return out;
}

}  // namespace engine
