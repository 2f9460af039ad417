/*
 * Builds a snapshot of the server's sink inputs in four queries on one connection, all under one
 * deadline: the default sink, the sinks with their monitor sources, the clients with their process
 * ids, and then the sink inputs, which take their sink's name and monitor from the earlier
 * answers. Each stream's program pid then comes from programPid, fed with the stream's own facts
 * and its client's pid. Helpers read /proc to name a process and to walk its parent chain.
 * probeAppCapture checks that a monitor stream of a single sink input can reach the ready state.
 */
#include "platform/pulse/app_streams.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/wait_budget.h"
#include "platform/pulse/pw_app_ports.h"

namespace pulse {

namespace {

struct SinkInfo {
  std::string name, monitor;
};

// This is the state shared by the query callbacks. done is reset for each query, but failed stays
// set once any query ends in error.
struct Listing {
  const Loop* loop;
  std::string defaultSink;
  std::map<std::uint32_t, SinkInfo> sinks;
  std::map<std::uint32_t, std::int64_t> clients;  // the server's record of each client's process
  std::vector<AppStream> streams;
  // Entries are pushed in the same callback as streams, so facts[k] always belongs to streams[k].
  std::vector<std::pair<StreamNodeFacts, std::uint32_t>> facts;  // per stream, with its client
  bool done = false;
  bool failed = false;
};

// A negative eol marks the query as failed. signal() wakes the thread waiting in Loop::await.
void finish(Listing* q, int eol) {
  q->failed = q->failed || eol < 0;
  q->done = true;
  q->loop->signal();
}

// The value must be a positive decimal number with nothing after it. "4711" gives 4711, while
// "47x", "-5", "0" or a missing key give 0.
std::int64_t pidProp(pa_proplist* p, const char* key) {
  const char* v = pa_proplist_gets(p, key);
  if (!v) return 0;
  std::int64_t pid = 0;
  const char* end = v + std::char_traits<char>::length(v);
  auto [ptr, ec] = std::from_chars(v, end, pid);
  return ec == std::errc() && ptr == end && pid > 0 ? pid : 0;
}

// Runs one query and waits for its end-of-list.
base::Result<> run(const Loop& l, Listing& q, pa_operation* op, milliseconds limit) {
  // done is reset before op is checked, so a done left over from the previous query cannot pass as
  // this query's end.
  q.done = false;
  if (!op) return l.lastError();
  if (!l.await(op, limit) || !q.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
  if (q.failed) return l.lastError();
  return {};
}

// Parent of a process from /proc/<pid>/stat (the field after the command,
// which may itself hold spaces and parentheses); 0 when unknown.
std::int64_t parentOf(std::int64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  // The last ')' is searched for because the command name can itself contain ')'. For "42 (a) b) S
  // 7 ...", the text after it is " S 7", so state is 'S' and the parent is 7.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  std::int64_t ppid = 0;
  if (!(rest >> state >> ppid)) return 0;
  return ppid;
}

}  // namespace

// Every query gets what is left of the one deadline, but never less than 1 ms. With a 500 ms limit
// and 480 ms already spent, the last query gets 20 ms; at 510 ms spent it still gets 1 ms.
base::Result<std::vector<AppStream>> listAppStreams(const Loop& l, milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now()));
  };
  Listing q{&l};
  auto r = run(l, q,
               pa_context_get_server_info(
                   l.context(),
                   [](pa_context*, const pa_server_info* i, void* p) {
                     auto* q = static_cast<Listing*>(p);
                     // If the server names no default sink, defaultSink stays empty and onDefault
                     // is false for every stream.
                     if (i && i->default_sink_name) q->defaultSink = i->default_sink_name;
                     finish(q, 0);
                   },
                   &q),
               left());
  if (!r) return r.error();
  // Sinks must be listed before sink inputs, because the sink-input callback looks them up in
  // q->sinks.
  r = run(l, q,
          pa_context_get_sink_info_list(
              l.context(),
              [](pa_context*, const pa_sink_info* i, int eol, void* p) {
                auto* q = static_cast<Listing*>(p);
                if (eol != 0) return finish(q, eol);
                // A sink without a monitor source stores an empty monitor, and
                // AppCapture::reconcile skips streams whose monitor is empty.
                q->sinks[i->index] = {i->name, i->monitor_source_name ? i->monitor_source_name : ""};
              },
              &q),
          left());
  if (!r) return r.error();
  r = run(l, q,
          pa_context_get_client_info_list(
              l.context(),
              [](pa_context*, const pa_client_info* i, int eol, void* p) {
                auto* q = static_cast<Listing*>(p);
                if (eol != 0) return finish(q, eol);
                q->clients[i->index] = pidProp(i->proplist, "pipewire.sec.pid");
              },
              &q),
          left());
  if (!r) return r.error();
  r = run(l, q,
          pa_context_get_sink_input_info_list(
              l.context(),
              [](pa_context*, const pa_sink_input_info* i, int eol, void* p) {
                auto* q = static_cast<Listing*>(p);
                if (eol != 0) return finish(q, eol);
                AppStream s;
                s.index = i->index;
                s.sink = i->sink;
                // A sink missing from the map, for example one that appeared between the queries,
                // leaves sinkName and monitor empty.
                if (auto it = q->sinks.find(i->sink); it != q->sinks.end()) {
                  s.sinkName = it->second.name;
                  s.monitor = it->second.monitor;
                }
                s.onDefault = !s.sinkName.empty() && s.sinkName == q->defaultSink;
                StreamNodeFacts f;
                const char* api = pa_proplist_gets(i->proplist, "client.api");
                // viaPulse is true only when client.api is exactly "pipewire-pulse".
                f.viaPulse = api && std::string_view(api) == "pipewire-pulse";
                f.nodeSecPid = pidProp(i->proplist, "pipewire.sec.pid");
                f.appPid = pidProp(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                q->facts.emplace_back(f, i->client);
                if (const char* b = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) s.binary = b;
                s.corked = i->corked != 0;
                q->streams.push_back(std::move(s));
              },
              &q),
          left());
  if (!r) return r.error();
  // The same rule as the graph's: a native PipeWire client's stream names
  // no process of its own, its client does.
  for (std::size_t k = 0; k < q.streams.size(); ++k) {
    // f is a copy of the stored facts, so filling in clientSecPid leaves q.facts unchanged.
    auto [f, client] = q.facts[k];
    // A client missing from the list leaves clientSecPid at its default.
    if (const auto c = q.clients.find(client); c != q.clients.end()) f.clientSecPid = c->second;
    q.streams[k].pid = programPid(f);
  }
  return std::move(q.streams);
}

// Runs the listing on the context's control loop with the default limit, and passes on any error
// from either layer.
base::Result<std::vector<AppStream>> listAppStreams(Context& ctx) {
  std::vector<AppStream> out;
  auto r = ctx.withControl([&](Loop& l) -> base::Result<> {
    auto s = listAppStreams(l);
    if (!s) return s.error();
    out = std::move(*s);
    return {};
  });
  if (!r) return r.error();
  return out;
}

// Returns the file name of the process's executable. It is empty when pid is not positive or the
// link cannot be read, for example when the process has gone. readlink does not add a terminator,
// so the length n is used instead.
std::string processName(std::int64_t pid) {
  if (pid <= 0) return {};
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // A replaced program file reads "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/foo (deleted)" becomes "foo".
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// pid itself counts as part of the tree. With 900 whose parent is 500, whose parent is 1, a root
// of 500 is found on the second step. A pid of zero or less returns false at once.
bool inProcessTree(std::int64_t pid, std::int64_t root) {
  // Parent links end at 1 (or 0 for kernel threads); the bound stops a
  // cycle that a recycled id could fake.
  for (int depth = 0; pid > 0 && depth < 64; ++depth) {
    if (pid == root) return true;
    // root is checked before this line, so a root of 1 still matches when the walk reaches it.
    if (pid == 1) return false;
    pid = parentOf(pid);
  }
  return false;
}

// Starts an uncorked playback stream on the default sink, finds the sink it was routed to, and
// records that stream through the sink's monitor source. The probe returns true only when both
// streams reach the ready state.
bool probeAppCapture() {
  // The probe's steps share one connection's limit.
  base::WaitBudget budget(kConnectLimit);
  auto lr = Loop::connect("Sorvane X probe", kConnectLimit);
  if (!lr) return false;
  Loop& l = **lr;
  Loop::Lock lk(l);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  pa_stream* play = pa_stream_new(l.context(), "Sorvane X probe", &spec, nullptr);
  pa_stream* mon = nullptr;
  // Waits up to kQueryLimit for the stream to leave the creating and unconnected states. A
  // timeout, or a failed or terminated stream, gives false.
  auto ready = [&](pa_stream* s) {
    auto state = [s] { return pa_stream_get_state(s); };
    l.waitFor([&] { return state() != PA_STREAM_CREATING && state() != PA_STREAM_UNCONNECTED; }, kQueryLimit);
    return state() == PA_STREAM_READY;
  };
  auto wake = [](pa_stream*, void* p) { static_cast<const Loop*>(p)->signal(); };
  bool ok = false;
  if (play) {
    pa_stream_set_state_callback(play, wake, &l);
    // It writes nothing, so it plays nothing; corked, PipeWire would not
    // route it to a sink at all and the probe would prove nothing.
    if (pa_stream_connect_playback(play, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) == 0 &&
        ready(play)) {
      std::string monitor;
      struct Q {
        const Loop* l;
        std::string* monitor;
        bool done = false;
      } q{&l, &monitor};
      // The device index of the playback stream is the sink it landed on.
      pa_operation* op = pa_context_get_sink_info_by_index(
          l.context(), pa_stream_get_device_index(play),
          [](pa_context*, const pa_sink_info* i, int eol, void* p) {
            auto* q = static_cast<Q*>(p);
            if (eol == 0 && i->monitor_source_name) *q->monitor = i->monitor_source_name;
            if (eol != 0) {
              q->done = true;
              q->l->signal();
            }
          },
          &q);
      if (l.await(op, kQueryLimit) && !monitor.empty()) {
        mon = pa_stream_new(l.context(), "Sorvane X probe monitor", &spec, nullptr);
        if (mon) {
          pa_stream_set_state_callback(mon, wake, &l);
          // The monitor target must be set before connect_record. PA_STREAM_DONT_MOVE keeps the
          // recording on this source.
          ok = pa_stream_set_monitor_stream(mon, pa_stream_get_index(play)) == 0 &&
               pa_stream_connect_record(mon, monitor.c_str(), nullptr, PA_STREAM_DONT_MOVE) == 0 && ready(mon);
        }
      }
    }
  }
  // Callbacks are cleared before each stream is disconnected and unreferenced, so wake never runs
  // for a stream being torn down. A stream that never connected is only unreferenced.
  for (pa_stream* s : {mon, play}) {
    if (!s) continue;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    if (pa_stream_get_state(s) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
  return ok;
}

}  // namespace pulse
