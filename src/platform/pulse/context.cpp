#include "platform/pulse/context.h"

#include <string>

namespace pulse {

namespace {

Format formatOf(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return Format::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return Format::S16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return Format::S24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return Format::S32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return Format::F32;
    default: return Format::Unknown;
  }
}

// What one enumeration collects on the control loop's thread.
struct Query {
  const Loop* loop;
  bool sinks = true;  // which server default marks isDefault
  std::vector<DeviceRecord> out;
  std::string defaultName;
  bool done = false;
  bool failed = false;
};

template <class Info>
void collect(const Info* i, int eol, Query* q, bool skip) {
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    q->loop->signal();
    return;
  }
  if (skip) return;
  DeviceRecord r;
  r.id = DeviceID::fromName(i->name);
  r.name = i->description ? i->description : i->name;
  r.isDefault = q->defaultName == i->name;
  r.nativeFormats.push_back(
      {formatOf(i->sample_spec.format), i->sample_spec.channels, i->sample_spec.rate, 0});
  q->out.push_back(std::move(r));
}

void onSink(pa_context*, const pa_sink_info* i, int eol, void* q) {
  collect(i, eol, static_cast<Query*>(q), false);
}

void onSource(pa_context*, const pa_source_info* i, int eol, void* q) {
  collect(i, eol, static_cast<Query*>(q), eol == 0 && i->monitor_of_sink != PA_INVALID_INDEX);
}

void onSourceAny(pa_context*, const pa_source_info* i, int eol, void* q) {
  collect(i, eol, static_cast<Query*>(q), false);
}

void onServer(pa_context*, const pa_server_info* i, void* p) {
  auto* q = static_cast<Query*>(p);
  const char* d = i ? (q->sinks ? i->default_sink_name : i->default_source_name) : nullptr;
  q->defaultName = d ? d : "";
  q->done = true;
  q->loop->signal();
}

// Runs one operation and waits for its callback to mark the query done.
base::Result<> run(const Loop& l, Query& q, pa_operation* op) {
  q.done = false;
  if (!op) return l.lastError();
  if (!l.await(op, kQueryLimit) || !q.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  if (q.failed) return l.lastError();
  return {};
}

}  // namespace

base::Result<std::unique_ptr<Context>> Context::init() {
  std::unique_ptr<Context> c(new Context);
  auto l = Loop::connect("Sorvane X", kConnectLimit);
  if (!l) return l.error();
  c->control_ = std::move(*l);
  return c;
}

Context::~Context() = default;

base::Result<Loop*> Context::controlLocked() {
  if (control_ && control_->alive()) return control_.get();
  control_.reset();
  auto l = Loop::connect("Sorvane X", kConnectLimit);
  if (!l) return l.error();
  control_ = std::move(*l);
  return control_.get();
}

base::Result<std::vector<DeviceRecord>> Context::devices(DeviceType type) {
  std::lock_guard lk(mu_);
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop& l = **lr;
  Loop::Lock ml(l);
  Query q{&l, type != DeviceType::Capture};
  if (auto r = run(l, q, pa_context_get_server_info(l.context(), &onServer, &q)); !r) {
    return r.error();
  }
  pa_operation* op = type == DeviceType::Capture
                         ? pa_context_get_source_info_list(l.context(), &onSource, &q)
                         : pa_context_get_sink_info_list(l.context(), &onSink, &q);
  if (auto r = run(l, q, op); !r) return r.error();
  return std::move(q.out);
}

base::Result<DeviceRecord> Context::deviceInfo(DeviceType type, const DeviceID& id) {
  const std::string name = id.name();
  if (name.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
  std::lock_guard lk(mu_);
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop& l = **lr;
  Loop::Lock ml(l);
  Query q{&l};
  pa_operation* op =
      type == DeviceType::Capture
          ? pa_context_get_source_info_by_name(l.context(), name.c_str(), &onSourceAny, &q)
          : pa_context_get_sink_info_by_name(l.context(), name.c_str(), &onSink, &q);
  if (auto r = run(l, q, op); !r) return r.error();
  if (q.out.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
  return std::move(q.out.front());
}

}  // namespace pulse
