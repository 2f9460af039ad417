#include "platform/pulse/context.h"

#include <string>

#include "base/wait_budget.h"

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

// One device as an enumeration sees it, before monitors are left out.
struct Seen {
  DeviceRecord rec;
  std::uint32_t index = 0;
  std::string name;       // the server's name
  std::string master;     // the device it remaps
  std::string group;      // node.link-group: PipeWire's filter nodes
  std::string monitorOf;  // a monitor source: its sink
};

// A stream that is one end of a PipeWire filter (its link group), and the
// device it is connected to.
struct GroupEnd {
  std::string group;
  std::uint32_t device = 0;
};

// What one enumeration collects on the control loop's thread.
struct Query {
  const Loop* loop;
  bool sinks = true;  // which server default marks isDefault
  std::vector<Seen> out;
  std::vector<GroupEnd> ends;
  std::string defaultName;
  std::string defaultSource;  // the server's default source, a monitor or not
  bool done = false;
  bool failed = false;
};

template <class Info>
void collect(const Info* i, int eol, Query* q, const char* monitorOf) {
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    q->loop->signal();
    return;
  }
  Seen s;
  s.index = i->index;
  s.name = i->name;
  s.rec.id = DeviceID::fromName(i->name);
  s.rec.name = i->description ? i->description : i->name;
  s.rec.isDefault = q->defaultName == i->name;
  s.rec.nativeFormats.push_back(
      {formatOf(i->sample_spec.format), i->sample_spec.channels, i->sample_spec.rate, 0});
  // PulseAudio names the master of a remap device; PipeWire links a filter's
  // device to the stream on its master through a link group.
  if (const char* m = pa_proplist_gets(i->proplist, "device.master_device")) s.master = m;
  if (const char* g = pa_proplist_gets(i->proplist, "node.link-group")) s.group = g;
  if (monitorOf) s.monitorOf = monitorOf;
  q->out.push_back(std::move(s));
}

void onSink(pa_context*, const pa_sink_info* i, int eol, void* p) {
  auto* q = static_cast<Query*>(p);
  collect(i, eol, q, nullptr);
  if (eol == 0 && i->monitor_source_name && !q->defaultSource.empty()) {
    q->out.back().rec.monitorIsDefault = q->defaultSource == i->monitor_source_name;
  }
}

void onSource(pa_context*, const pa_source_info* i, int eol, void* q) {
  const bool monitor = eol == 0 && i->monitor_of_sink != PA_INVALID_INDEX;
  collect(i, eol, static_cast<Query*>(q),
          monitor ? (i->monitor_of_sink_name ? i->monitor_of_sink_name : "") : nullptr);
}

template <class Info>
void collectEnd(const Info* i, int eol, Query* q, std::uint32_t device) {
  if (eol != 0) {
    q->failed = eol < 0;
    q->done = true;
    q->loop->signal();
    return;
  }
  if (const char* g = pa_proplist_gets(i->proplist, "node.link-group")) q->ends.push_back({g, device});
}

void onSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* q) {
  collectEnd(i, eol, static_cast<Query*>(q), eol == 0 ? i->sink : 0);
}

void onSourceOutput(pa_context*, const pa_source_output_info* i, int eol, void* q) {
  collectEnd(i, eol, static_cast<Query*>(q), eol == 0 ? i->source : 0);
}

// A filter device without a named master: the device its link group's
// stream is connected to.
void mastersFromGroups(Query& q) {
  for (auto& s : q.out) {
    if (!s.master.empty() || s.group.empty()) continue;
    for (const auto& e : q.ends) {
      if (e.group != s.group) continue;
      for (const auto& m : q.out) {
        if (m.index == e.device && m.name != s.name) s.master = m.name;
      }
    }
  }
}

// Masters are followed at most this far (a cycle would never end).
constexpr int kMaxChain = 16;

const Seen* byName(const std::vector<Seen>& all, const std::string& name) {
  for (const auto& s : all) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The sinks a sink's sound passes: itself, then its masters.
std::vector<std::string> sinkChain(const std::vector<Seen>& sinks, const Seen& s) {
  std::vector<std::string> out{s.name};
  const Seen* at = &s;
  for (int i = 0; i < kMaxChain && !at->master.empty(); ++i) {
    at = byName(sinks, at->master);
    if (!at) break;
    out.push_back(at->name);
  }
  return out;
}

// The sink whose monitor a source ends up recording; empty for none.
std::string recordedSink(const std::vector<Seen>& sources, const Seen& s) {
  const Seen* at = &s;
  for (int i = 0; i < kMaxChain && at; ++i) {
    if (!at->monitorOf.empty()) return at->monitorOf;
    if (at->master.empty()) return {};
    at = byName(sources, at->master);
  }
  return {};
}

void onServer(pa_context*, const pa_server_info* i, void* p) {
  auto* q = static_cast<Query*>(p);
  const char* d = i ? (q->sinks ? i->default_sink_name : i->default_source_name) : nullptr;
  q->defaultName = d ? d : "";
  q->defaultSource = i && i->default_source_name ? i->default_source_name : "";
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

base::Result<std::unique_ptr<Context>> Context::init(LayerChoice choice) {
  std::unique_ptr<Context> c(new Context);
  {
    std::lock_guard lk(c->mu_);
    if (auto l = c->controlLocked(); !l) return l.error();
  }
  if (choice == LayerChoice::Auto) {
    if (auto native = c->nativeConnection()) c->pw_ = std::make_unique<PwPool>(std::move(native));
  }
  return c;
}

std::unique_ptr<PwConnection> Context::nativeConnection() {
  std::string server, defaultSink;
  {
    std::lock_guard lk(mu_);
    auto lr = controlLocked();
    if (!lr) return nullptr;
    Loop& l = **lr;
    Loop::Lock ml(l);
    struct Q {
      const Loop* loop;
      std::string server, sink;
      bool done = false;
    } q{&l};
    pa_operation* op = pa_context_get_server_info(
        l.context(),
        [](pa_context*, const pa_server_info* i, void* p) {
          auto* q = static_cast<Q*>(p);
          if (i && i->server_name) q->server = i->server_name;
          if (i && i->default_sink_name) q->sink = i->default_sink_name;
          q->done = true;
          q->loop->signal();
        },
        &q);
    if (!l.await(op, kQueryLimit) || !q.done) return nullptr;
    server = std::move(q.server);
    // PipeWire's pulse server names no default as "@DEFAULT_SINK@" (no
    // sink yet, or the session manager still choosing one).
    if (!q.sink.starts_with('@')) defaultSink = std::move(q.sink);
  }
  // "PulseAudio (on PipeWire 0.3.65)"
  if (server.find("PipeWire") == std::string::npos) return nullptr;
  // The layer holds for the whole session: a graph slow to answer on a busy
  // machine (a desktop still starting up) is given as long as a connection
  // to the server, not just a query's time, before the session falls back
  // to libpulse.
  auto c = PwConnection::connect(kConnectLimit, 1);
  if (!c) {
    nativeWhy_ = "PipeWire's graph did not answer: " + c.error().text;
    return nullptr;
  }
  PwConnection::Lock lk(**c);
  if (!defaultSink.empty() && !(*c)->nodeId(defaultSink) && (!(*c)->sync(kQueryLimit) || !(*c)->nodeId(defaultSink))) {
    nativeWhy_ = "the default output " + defaultSink + " is not in PipeWire's graph";
    return nullptr;
  }
  return std::move(*c);
}

Context::~Context() {
  std::lock_guard lk(mu_);
  if (!control_) return;
  Loop::Lock ml(*control_);
  pa_context_set_subscribe_callback(control_->context(), nullptr, nullptr);
}

base::Result<Loop*> Context::controlLocked() {
  if (control_ && control_->alive()) return control_.get();
  const bool again = control_ != nullptr;
  control_.reset();
  auto l = Loop::connect("Sorvane X", kConnectLimit);
  if (!l) return l.error();
  control_ = std::move(*l);
  {
    Loop::Lock ml(*control_);
    pa_context_set_subscribe_callback(control_->context(), &Context::onEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(control_->context(), mask, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
  }
  // Whatever changed while we were away is news.
  if (again) changed();
  return control_.get();
}

void Context::onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
  static_cast<Context*>(self)->changed();
}

void Context::changed() {
  std::lock_guard lk(changeMu_);
  if (change_) change_();
}

void Context::onChange(std::function<void()> f) {
  std::lock_guard lk(changeMu_);
  change_ = std::move(f);
}

base::Result<> Context::withControl(const std::function<base::Result<>(Loop&)>& f) {
  std::unique_lock lk(mu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop::Lock ml(**lr);
  return f(**lr);
}

base::Result<std::string> Context::defaultSink() {
  std::unique_lock lk(mu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop& l = **lr;
  Loop::Lock ml(l);
  Query q{&l, true};
  if (auto r = run(l, q, pa_context_get_server_info(l.context(), &onServer, &q)); !r) {
    return r.error();
  }
  return q.defaultName;
}

base::Result<> Context::setDefaultSink(const std::string& name) {
  std::unique_lock lk(mu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop& l = **lr;
  Loop::Lock ml(l);
  struct Done {
    const Loop* loop;
    bool ok = false;
  } d{&l};
  pa_operation* op = pa_context_set_default_sink(
      l.context(), name.c_str(),
      [](pa_context*, int success, void* p) {
        auto* d = static_cast<Done*>(p);
        d->ok = success != 0;
        d->loop->signal();
      },
      &d);
  if (!op) return l.lastError();
  if (!l.await(op, kQueryLimit)) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  if (!d.ok) return l.lastError();
  return {};
}

base::Result<std::vector<DeviceRecord>> Context::devices(DeviceType type) {
  std::unique_lock lk(mu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop& l = **lr;
  Loop::Lock ml(l);
  const bool capture = type == DeviceType::Capture;
  Query q{&l, !capture};
  if (auto r = run(l, q, pa_context_get_server_info(l.context(), &onServer, &q)); !r) {
    return r.error();
  }
  pa_operation* op = capture ? pa_context_get_source_info_list(l.context(), &onSource, &q)
                             : pa_context_get_sink_info_list(l.context(), &onSink, &q);
  if (auto r = run(l, q, op); !r) return r.error();
  pa_operation* ends = capture
                           ? pa_context_get_source_output_info_list(l.context(), &onSourceOutput, &q)
                           : pa_context_get_sink_input_info_list(l.context(), &onSinkInput, &q);
  if (auto r = run(l, q, ends); !r) return r.error();
  mastersFromGroups(q);
  std::vector<DeviceRecord> out;
  for (auto& s : q.out) {
    if (capture) {
      if (!s.monitorOf.empty()) continue;  // monitors are the loopback entries
      s.rec.records = recordedSink(q.out, s);
    } else {
      s.rec.through = sinkChain(q.out, s);
    }
    out.push_back(std::move(s.rec));
  }
  return out;
}

base::Result<DeviceRecord> Context::deviceInfo(DeviceType type, const DeviceID& id) {
  const std::string name = id.name();
  if (name.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
  std::unique_lock lk(mu_, std::defer_lock);
  if (!base::WaitBudget::lock(lk)) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  auto lr = controlLocked();
  if (!lr) return lr.error();
  Loop& l = **lr;
  Loop::Lock ml(l);
  Query q{&l};
  pa_operation* op =
      type == DeviceType::Capture
          ? pa_context_get_source_info_by_name(l.context(), name.c_str(), &onSource, &q)
          : pa_context_get_sink_info_by_name(l.context(), name.c_str(), &onSink, &q);
  if (auto r = run(l, q, op); !r) return r.error();
  if (q.out.empty()) return base::Error{pa_strerror(PA_ERR_NOENTITY)};
  return std::move(q.out.front().rec);
}

}  // namespace pulse
