/*
 * Keeps the graph's links from a chosen program's stream output ports to the two inputs of an
 * unlinked capture node, driven by events on the connection's loop thread. start() opens the
 * capture device, installs a registry listener of its own and waits until both inputs of its node
 * are seen. From then on onGlobal, onGlobalRemove and onNodeInfo record clients, stream nodes and
 * DSP ports in maps and call reconcile(), which rebuilds the wanted set of port pairs and creates
 * or drops link proxies to match. Link proxy events mark links bound, forget removed ones or
 * remember refused pairs, and count() publishes the number of linked nodes through the atomic
 * streams_.
 */
#include "platform/pulse/pw_app_capture.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/assert_role.h"
#include "platform/pulse/app_streams.h"
#include "platform/pulse/pw_connection.h"
#include "platform/pulse/pw_device.h"

namespace pulse {

namespace {

// Media class of a node that plays into the graph; onGlobal ignores nodes of any other class.
constexpr std::string_view kProgramStream = "Stream/Output/Audio";
// client.api value that onNodeInfo compares against to set viaPulse.
constexpr std::string_view kPulseClient = "pipewire-pulse";
// Object 0 is the core, never a client: a node without client.id.
constexpr std::uint32_t kNoClient = 0;

// Reads the key as a whole decimal integer: a missing dict or key, trailing characters, an empty
// value or one out of int64 range all give 0, e.g. "1234" gives 1234 and "12ab" gives 0.
std::int64_t number(const spa_dict* d, const char* key) {
  const char* v = d ? spa_dict_lookup(d, key) : nullptr;
  if (!v) return 0;
  std::int64_t n = 0;
  const char* end = v + std::strlen(v);
  auto [ptr, ec] = std::from_chars(v, end, n);
  return ec == std::errc() && ptr == end ? n : 0;
}

// An absent dict or key gives an empty view, so comparisons against kProgramStream or "true" just
// fail; a found view points into the dict's storage and is used only within the event.
std::string_view text(const spa_dict* d, const char* key) {
  const char* v = d ? spa_dict_lookup(d, key) : nullptr;
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

// Owned by nodes_; its address is the listener data for onNodeInfo, so the unique_ptr keeps it in
// place while the hook is registered. `wanted` caches the first definite answer of wanted().
struct PwAppCapture::node {
  PwAppCapture* owner = nullptr;
  std::uint32_t client = kNoClient;
  pw_proxy* proxy = nullptr;
  spa_hook hook{};
  bool known = false;  // its properties arrived
  StreamNodeFacts facts;
  std::optional<bool> wanted;
};

// Owned by links_ under its pair; its address is the proxy's listener data, so its hook is removed
// before the record is freed.
struct PwAppCapture::link {
  PwAppCapture* owner = nullptr;
  Pair pair;
  pw_proxy* proxy = nullptr;
  spa_hook hook{};
  bool bound = false;  // the graph made it
};

PwAppCapture::PwAppCapture(PwAppCaptureConfig cfg) : cfg_(cfg) {}

PwAppCapture::~PwAppCapture() { stop(); }

base::Result<std::unique_ptr<PwAppCapture>> PwAppCapture::start(Context& ctx, PwAppCaptureConfig cfg) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  // A capture without a callback, rate or period, or on a non-Native layer, fails before anything
  // is opened.
  if (cfg.pid == 0 || !cfg.data || cfg.sampleRate == 0 || cfg.periodFrames == 0 || ctx.layer() != Layer::Native) {
    return base::Error{pa_strerror(PA_ERR_INVALID)};
  }
  // leftOf() below takes this as the start of the kOpenLimit budget shared by opening and waiting.
  const auto begun = std::chrono::steady_clock::now();
  std::unique_ptr<PwAppCapture> c(new PwAppCapture(cfg));
  DeviceConfig dc;
  dc.type = DeviceType::Capture;
  dc.periodFrames = cfg.periodFrames;
  dc.sampleRate = cfg.sampleRate;
  dc.dataCallback = cfg.data;
  dc.user = cfg.user;
  // A heavy strip on this capture must not delay the devices.
  dc.ownLoop = true;
  auto d = PwDevice::initUnlinked(ctx, dc);
  if (!d) return d.error();
  c->dev_ = std::move(*d);
  // Registry and link work use the device's connection, so their events arrive on the same loop
  // that serves the capture node.
  c->conn_ = c->dev_->connection();
  {
    PwConnection::Lock lk(*c->conn_);
    // Set before watchLocked(): registry events, dispatched once waitFor releases the lock, find
    // our inputs by this node id.
    c->self_ = c->dev_->nodeId();
    c->watchLocked();
    // The inputs exist once the session manager has set the node's ports up.
    PwAppCapture* p = c.get();
    // waitFor() releases the lock while waiting, letting the loop deliver registry events;
    // reconcile() signals once both FL and FR inputs are found.
    if (!c->conn_->waitFor([p] { return p->left_ != SPA_ID_INVALID && p->right_ != SPA_ID_INVALID; },
                           leftOf(begun, kOpenLimit))) {
      // The lock scope ends before `c` is destroyed, so its destructor's stop() can take the lock
      // and unhook the registry.
      return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
    }
  }
  // The stream starts only once both inputs are known; on failure the destructor tears down.
  if (auto r = c->dev_->start(); !r) return r.error();
  return c;
}

// Unhooking under the lock first keeps registry and link callbacks off the maps before the device
// stops; a second call finds conn_ and dev_ null and only repeats the final store.
void PwAppCapture::stop() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  if (conn_) {
    PwConnection::Lock lk(*conn_);
    unwatchLocked();
  }
  if (dev_) {
    dev_->stop();
    dev_.reset();
  }
  conn_.reset();
  streams_.store(0, std::memory_order_relaxed);
}

bool PwAppCapture::alive() const { return dev_ && dev_->started(); }

std::uint64_t PwAppCapture::underruns() const { return dev_ ? dev_->underruns() : 0; }

void PwAppCapture::watchLocked() {
  // A registry of our own: the server announces every object to it afresh.
  registry_ = pw_core_get_registry(conn_->core(), PW_VERSION_REGISTRY, 0);
  // A missing registry leaves registry_ null, which makes reconcile() and unwatchLocked() do
  // nothing; start() then times out waiting for the inputs.
  if (!registry_) return;
  static const pw_registry_events events = {
      .version = PW_VERSION_REGISTRY_EVENTS,
      .global = &PwAppCapture::onGlobal,
      .global_remove = &PwAppCapture::onGlobalRemove,
  };
  // The registry replays existing globals through onGlobal, so streams already playing get linked
  // as their ports are announced.
  pw_registry_add_listener(registry_, &registryHook_, &events, this);
}

void PwAppCapture::unwatchLocked() {
  if (!registry_) return;
  // Each hook is removed before its proxy is destroyed, so destruction cannot call back into a
  // record being freed.
  spa_hook_remove(&registryHook_);
  // Our links go with their proxies: none outlives the capture.
  for (auto& [p, l] : links_) {
    spa_hook_remove(&l->hook);
    pw_proxy_destroy(l->proxy);
  }
  links_.clear();
  for (auto& [id, n] : nodes_) {
    spa_hook_remove(&n->hook);
    pw_proxy_destroy(n->proxy);
  }
  nodes_.clear();
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  registry_ = nullptr;
}

std::optional<bool> PwAppCapture::wanted(node& n) {
  // A cached answer is final; later changes to client records do not revisit it.
  if (n.wanted) return n.wanted;
  if (!n.known) return std::nullopt;
  StreamNodeFacts f = n.facts;
  // A node the server made itself (a module's) has no client.
  if (!f.viaPulse && n.client != kNoClient) {
    const auto c = clients_.find(n.client);
    // A native node whose client is not announced yet stays undecided; the client's onGlobal calls
    // reconcile() again.
    if (c == clients_.end()) return std::nullopt;
    f.clientSecPid = c->second;
  }
  // programPid() picks the server's record first, then the node's sec.pid, then the reported
  // process id.
  const std::int64_t pid = programPid(f);
  // Never the mixer's own streams, whichever process they name: capturing
  // them would feed the mixer its own output.
  const bool mine =
      (pid > 0 && inProcessTree(pid, cfg_.self)) || (f.appPid > 0 && inProcessTree(f.appPid, cfg_.self));
  // With cfg_.pid < 0 any node not mine is taken, including one whose pid is unknown (0); with a
  // positive pid an unknown pid is never taken.
  n.wanted = !mine && (cfg_.pid < 0 || (pid > 0 && inProcessTree(pid, cfg_.pid)));
  return n.wanted;
}

void PwAppCapture::reconcile() {
  if (!registry_) return;
  // No link can be made until both inputs are known; each pass scans ports_ for inputs of self_
  // with channel FL and FR.
  if (left_ == SPA_ID_INVALID || right_ == SPA_ID_INVALID) {
    for (const auto& [id, p] : ports_) {
      if (p.node != self_ || !p.input) continue;
      if (p.channel == "FL") left_ = id;
      if (p.channel == "FR") right_ = id;
    }
    if (left_ == SPA_ID_INVALID || right_ == SPA_ID_INVALID) return;
    // Wakes start(), which waits on exactly this condition.
    conn_->signal();
  }
  // The wanted set is rebuilt from nodes_ and ports_ on every call, so any event simply converges
  // links_ to it.
  std::set<Pair> want;
  for (auto& [id, n] : nodes_) {
    const auto w = wanted(*n);
    // Undecided nodes are skipped for now; their later facts trigger another reconcile().
    if (!w || !*w) continue;
    std::vector<ProgramPort> outs;
    for (const auto& [pid, p] : ports_) {
      if (p.node == id && !p.input) outs.push_back({pid, p.channel});
    }
    // Left ports go to left_, right ports to right_, Both to each; e.g. a MONO port 57 yields (57,
    // left_) and (57, right_).
    for (const auto& [out, side] : sidesOf(std::move(outs))) {
      if (side != Side::Right) want.insert({out, left_});
      if (side != Side::Left) want.insert({out, right_});
    }
  }
  // Stale pairs are gathered first because dropLink() erases from links_, which would invalidate
  // this loop's iterator.
  std::vector<Pair> stale;
  for (const auto& [p, l] : links_) {
    if (!want.contains(p)) stale.push_back(p);
  }
  for (const Pair& p : stale) dropLink(p);
  for (const Pair& p : want) {
    // A refused pair is not asked again until one of its ports is removed, which clears it from
    // refused_.
    if (!links_.contains(p) && !refused_.contains(p)) makeLink(p);
  }
  count();
}

// Counts distinct program nodes, not links: a stereo node with two bound links counts once;
// unbound links and links whose output port is gone are left out.
void PwAppCapture::count() {
  std::set<std::uint32_t> linked;
  for (const auto& [p, l] : links_) {
    const auto port = ports_.find(p.first);
    if (l->bound && port != ports_.end()) linked.insert(port->second.node);
  }
  streams_.store(static_cast<int>(linked.size()), std::memory_order_relaxed);
}

void PwAppCapture::makeLink(const Pair& p) {
  pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
  // at() finds the port: reconcile() builds pairs only from ports present in ports_.
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ports_.at(p.first).node);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", p.first);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", self_);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", p.second);
  auto* proxy = static_cast<pw_proxy*>(
      pw_core_create_object(conn_->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  // A failed create leaves no record, so the next reconcile() tries the pair again.
  if (!proxy) return;
  auto l = std::make_unique<link>();
  l->owner = this;
  l->pair = p;
  l->proxy = proxy;
  static const pw_proxy_events events = {
      .version = PW_VERSION_PROXY_EVENTS,
      .bound = &PwAppCapture::onLinkBound,
      .removed = &PwAppCapture::onLinkRemoved,
      .error = &PwAppCapture::onLinkError,
  };
  // The link record is the listener data, so its events find their pair and owner through it.
  pw_proxy_add_listener(proxy, &l->hook, &events, l.get());
  links_.emplace(p, std::move(l));
}

void PwAppCapture::dropLink(const Pair& p) {
  const auto it = links_.find(p);
  if (it == links_.end()) return;
  spa_hook_remove(&it->second->hook);
  pw_proxy_destroy(it->second->proxy);
  links_.erase(it);
}

void PwAppCapture::onGlobal(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                            const spa_dict* props) {
  auto* c = static_cast<PwAppCapture*>(self);
  if (!props) return;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    // Recorded for every client, even one without stream nodes; 0 when sec.pid is missing or
    // malformed.
    c->clients_[id] = number(props, PW_KEY_SEC_PID);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    if (text(props, PW_KEY_MEDIA_CLASS) != kProgramStream) return;
    auto n = std::make_unique<node>();
    n->owner = c;
    // A missing client.id gives kNoClient, which wanted() treats as a node the server made.
    n->client = static_cast<std::uint32_t>(number(props, PW_KEY_CLIENT_ID));
    // The process a node names is among its full properties only.
    n->proxy = static_cast<pw_proxy*>(pw_registry_bind(c->registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // A node that cannot be bound is not recorded, so it is never linked.
    if (!n->proxy) return;
    static const pw_node_events events = {
        .version = PW_VERSION_NODE_EVENTS,
        .info = &PwAppCapture::onNodeInfo,
    };
    pw_node_add_listener(reinterpret_cast<pw_node*>(n->proxy), &n->hook, &events, n.get());
    // No reconcile() here: the node stays undecided until onNodeInfo delivers its properties and
    // reconciles itself.
    c->nodes_[id] = std::move(n);
    return;
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    // Only DSP audio ports ("32 bit float mono audio") sum in the graph;
    // monitor ports echo a node's inputs.
    if (!text(props, PW_KEY_FORMAT_DSP).ends_with(" audio") || text(props, PW_KEY_PORT_MONITOR) == "true") return;
    port p;
    p.node = static_cast<std::uint32_t>(number(props, PW_KEY_NODE_ID));
    p.channel = std::string(text(props, PW_KEY_AUDIO_CHANNEL));
    p.input = text(props, PW_KEY_PORT_DIRECTION) == "in";
    // A port announced before its node is kept; reconcile() matches ports to nodes by id once both
    // are present.
    c->ports_[id] = std::move(p);
  } else {
    return;
  }
  c->reconcile();
}

void PwAppCapture::onGlobalRemove(void* self, std::uint32_t id) {
  auto* c = static_cast<PwAppCapture*>(self);
  // A removed id belongs to one global only, so erasing it from each map touches just the map that
  // held it.
  c->clients_.erase(id);
  if (const auto n = c->nodes_.find(id); n != c->nodes_.end()) {
    spa_hook_remove(&n->second->hook);
    pw_proxy_destroy(n->second->proxy);
    c->nodes_.erase(n);
  }
  if (c->ports_.erase(id) > 0) {
    // Refusals involving the gone port are forgotten, so a later port with that id can be linked.
    std::erase_if(c->refused_, [id](const Pair& p) { return p.first == id || p.second == id; });
    std::vector<Pair> gone;
    for (const auto& [p, l] : c->links_) {
      if (p.first == id || p.second == id) gone.push_back(p);
    }
    for (const Pair& p : gone) c->dropLink(p);
    // Losing one of our inputs resets it; the next reconcile() rescans for it before linking
    // anything.
    if (id == c->left_) c->left_ = SPA_ID_INVALID;
    if (id == c->right_) c->right_ = SPA_ID_INVALID;
  }
  c->reconcile();
}

void PwAppCapture::onNodeInfo(void* self, const pw_node_info* info) {
  auto* n = static_cast<node*>(self);
  // Only the first info carrying properties is used; later property changes are ignored.
  if (n->known || !info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS) || !info->props) return;
  n->facts.viaPulse = text(info->props, "client.api") == kPulseClient;
  n->facts.nodeSecPid = number(info->props, PW_KEY_SEC_PID);
  n->facts.appPid = number(info->props, PW_KEY_APP_PROCESS_ID);
  n->known = true;
  n->owner->reconcile();
}

void PwAppCapture::onLinkBound(void* self, std::uint32_t) {
  auto* l = static_cast<link*>(self);
  l->bound = true;
  // Only now, with the graph's link made, does count() include it.
  l->owner->count();
}

void PwAppCapture::onLinkRemoved(void* self) {
  // The graph dropped the link (one of its ports went): forgotten here; a
  // port that lasts is linked again at the next news.
  auto* l = static_cast<link*>(self);
  // The owner is read into `c` because dropLink() frees the record `l` points to.
  PwAppCapture* c = l->owner;
  c->dropLink(l->pair);
  c->count();
}

void PwAppCapture::onLinkError(void* self, int, int, const char*) {
  auto* l = static_cast<link*>(self);
  PwAppCapture* c = l->owner;
  // Remembering the refusal keeps the next reconcile() from recreating the same link over and
  // over.
  c->refused_.insert(l->pair);
  c->dropLink(l->pair);
  c->count();
}

}  // namespace pulse
