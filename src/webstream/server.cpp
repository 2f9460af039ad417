/*
 * Serves published buses over HTTP. The Server keeps the port, the access code, the buses by index
 * and the listening socket under one lock, opening the socket when a bus is ensured and closing it
 * when the last bus is removed. Each request goes through handle, which routes the path, applies
 * the access code with its rate limits and cookies, then answers with a page or a static file, or
 * hands a live WebSocket or radio stream to the bus as a listener. Stopping buses and the socket
 * happens after the lock is released, since both can wait and ensureHTTP, stopHTTP and the
 * handlers take the lock themselves.
 */
#include "webstream/server.h"

#include <algorithm>
#include <cstdio>

#include "base/url.h"
#include "webstream/routes.h"
#include "webstream/web_files.h"

namespace webstream {

namespace http = base::http;
namespace bhttp = boost::beast::http;

namespace {

// Send-queue bounds: about 50 live frames (0.5 s) and about 600 radio chunks
// (6 s at 192 kbit/s). Beyond them a listener misses pieces.
constexpr std::size_t kLiveQueueBytes = 50 * 200;
// 600 * 240 = 144000 bytes; 192 kbit/s is 24000 bytes a second, so the bound is 6 s of 240-byte
// chunks at 100 a second.
constexpr std::size_t kRadioQueueBytes = 600 * 240;
// Listeners send only pings.
constexpr std::size_t kMessageLimit = 1024;

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  // All-whitespace text becomes empty, which handle reads as no access code at all.
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// 0 and 70000 both fall back to kDefaultPort.
int validPort(int port) { return port < 1 || port > 65535 ? kDefaultPort : port; }

http::Response plain(http::Status st, std::string text) {
  auto r = http::textResponse(st, text + "\n");
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

// An answer with the headers every answer to its request carries (cookies
// one field each).
template <class Message>
Message with(Message m, const bhttp::fields& extra) {
  // insert adds a field even when the name is already present, so two Set-Cookie values travel as
  // two separate fields.
  for (const auto& f : extra) m.insert(f.name_string(), f.value());
  return m;
}

http::Response notFound() { return plain(http::Status::not_found, "404 page not found"); }

void replaceAll(std::string& s, std::string_view key, std::string_view value) {
  // The search resumes after the inserted value, so a value holding the key is not expanded again:
  // "{{A}}{{A}}" with "x{{A}}" for "{{A}}" gives "x{{A}}x{{A}}".
  for (auto p = s.find(key); p != std::string::npos; p = s.find(key, p + value.size())) s.replace(p, key.size(), value);
}

// A page template with values filled in: escaped pairs, then raw pairs.
http::Response page(std::string_view name, const std::vector<std::pair<std::string, std::string>>& escaped,
                    const std::vector<std::pair<std::string, std::string>>& raw = {}) {
  const web::File* f = web::find(name);
  // A template missing from the embedded files is a 500, not a 404.
  if (f == nullptr) return plain(http::Status::internal_server_error, "missing page");
  std::string body(f->data);
  for (const auto& [k, v] : escaped) replaceAll(body, "{{" + k + "}}", htmlEscape(v));
  for (const auto& [k, v] : raw) replaceAll(body, "{{" + k + "}}", v);
  auto r = http::textResponse(http::Status::ok, std::move(body), "text/html; charset=utf-8");
  r.set(bhttp::field::cache_control, "no-cache");
  return r;
}

class liveConn final : public listener {
 public:
  bool send(std::string bytes) override {
    // ws is empty until the upgrade has completed; until then send and open answer false and close
    // does nothing.
    auto w = ws.load();
    return w && w->Send(std::move(bytes), true);
  }
  bool open() const override {
    auto w = ws.load();
    return w && w->open();
  }
  void close() override {
    if (auto w = ws.load()) w->Close();
  }
  // Atomic because it is stored on the request's thread and read by the pump and the socket's
  // handlers on others.
  std::atomic<std::shared_ptr<http::WebSocket>> ws;
};

class radioConn final : public listener {
 public:
  explicit radioConn(std::shared_ptr<http::Stream> s) : s_(std::move(s)) {}
  bool send(std::string bytes) override { return s_->Write(std::move(bytes)); }
  bool open() const override { return s_->open(); }
  void close() override { s_->Close(); }

 private:
  std::shared_ptr<http::Stream> s_;
};

// The ping answer: "q:" + echo + ":" + server time in ms with three decimals.
std::string pong(std::string_view msg) {
  char t[64];
  std::snprintf(t, sizeof t, "%.3f", streamMillis());
  // substr(2) drops "p:": "p:7" gives "q:7:" followed by the time, such as "q:7:1234.567".
  return "q:" + std::string(msg.substr(2)) + ":" + t;
}

}  // namespace

Server::Server(CodecLoader& codecs, ServerLimits limits, base::Clock& clock)
    : codecs_(codecs), limits_(std::move(limits)), clock_(clock) {}

Server::~Server() {
  // The buses are taken out under the lock and stopped after it, since stopping waits for each
  // bus's pump; HTTP goes last.
  std::map<int, std::shared_ptr<Bus>> buses;
  {
    std::lock_guard l(mu_);
    buses.swap(buses_);
  }
  for (auto& [i, b] : buses) b->stop();
  stopHTTP();
}

void Server::Configure(int port, std::string code) {
  port = validPort(port);
  bool move = false;
  {
    std::lock_guard l(mu_);
    // Only a listening server moves; a new port set while closed is used at the next ensureHTTP.
    move = port != port_ && srv_ != nullptr;
    port_ = port;
    code_ = trim(std::move(code));
  }
  // Called after the lock is released because both take mu_ themselves and std::mutex is not
  // recursive.
  if (move) {
    stopHTTP();
    ensureHTTP();
  }
}

std::shared_ptr<Bus> Server::EnsureBus(int index, std::string name) {
  std::shared_ptr<Bus> b;
  {
    std::lock_guard l(mu_);
    // operator[] creates an empty slot on the first call, which makes and starts the bus; later
    // calls only rename it.
    auto& slot = buses_[index];
    if (!slot) {
      slot = std::make_shared<Bus>(index, codecs_);
      slot->start();
    }
    slot->setName(std::move(name));
    b = slot;
  }
  // Run on every call, so a socket that failed to open is tried again with the next EnsureBus.
  ensureHTTP();
  return b;
}

void Server::RemoveBus(int index) {
  std::shared_ptr<Bus> b;
  bool none = false;
  {
    std::lock_guard l(mu_);
    if (auto it = buses_.find(index); it != buses_.end()) {
      b = std::move(it->second);
      buses_.erase(it);
    }
    // Also true when the index was absent and the map was already empty, which stops HTTP again.
    none = buses_.empty();
  }
  if (b) b->stop();
  if (none) stopHTTP();
}

bool Server::Active() {
  std::lock_guard l(mu_);
  return !buses_.empty();
}

std::shared_ptr<Bus> Server::bus(int index) {
  std::lock_guard l(mu_);
  auto it = buses_.find(index);
  return it == buses_.end() ? nullptr : it->second;
}

webstream::Status Server::Status() {
  webstream::Status s;
  std::vector<std::shared_ptr<Bus>> buses;
  {
    std::lock_guard l(mu_);
    s.running = srv_ != nullptr;
    s.port = port_;
    s.error = err_;
    s.code = !code_.empty();
    // Only the pointers are copied under the lock; counts() runs on each bus after it is released.
    for (auto& [i, b] : buses_) buses.push_back(b);  // the map keeps them by index
  }
  for (auto& b : buses) {
    const auto [live, radio] = b->counts();
    s.buses.push_back({b->Index, b->Name(), live, radio});
  }
  // Links only when listening and a lanIPs source is set, sorted so the list keeps its order
  // between calls.
  if (s.running && limits_.lanIPs) {
    auto ips = limits_.lanIPs();
    std::sort(ips.begin(), ips.end());
    for (const auto& ip : ips) s.urls.push_back("http://" + ip + ":" + std::to_string(s.port) + "/");
  }
  s.codecs = codecs_.Codecs();
  return s;
}

void Server::ensureHTTP() {
  std::lock_guard l(mu_);
  if (srv_) return;
  // port_ is still 0 only when Configure never ran; otherwise validPort already put it in
  // 1..65535, so the cast below fits.
  if (port_ == 0) port_ = kDefaultPort;
  http::Server::Options o;
  o.address = limits_.address;
  o.port = static_cast<std::uint16_t>(port_);
  // A player asks at once; a connection that has sent no whole request
  // after a few seconds only holds a place.
  o.headerDeadline = std::chrono::seconds(3);
  o.writeDeadline = limits_.writeDeadline;
  o.bodyLimit = 0;  // no route takes a body
  o.messageLimit = kMessageLimit;
  o.maxConnections = limits_.maxConnections;
  o.maxPerAddress = limits_.maxPerAddress;
  o.reservedSlots = limits_.reservedSlots;
  o.threads = 2;
  // About 3 s of radio in the kernel: a stalled listener meets the write
  // deadline soon instead of parking megabytes there.
  o.streamSendBuffer = 64 << 10;
  // The handler captures this, so the socket must stop before the Server goes, which the
  // destructor ensures.
  auto started = http::Server::Start(o, [this](std::shared_ptr<http::Exchange> ex) { handle(ex); });
  if (!started) {
    // On failure srv_ stays null, Status reports not running with this error, and the next
    // ensureHTTP tries again.
    err_ = started.error().text;
    return;
  }
  err_.clear();
  srv_ = std::move(*started);
}

void Server::stopHTTP() {
  std::unique_ptr<http::Server> s;
  {
    std::lock_guard l(mu_);
    s = std::move(srv_);
  }
  // Stop runs after the lock is released, so request handlers that take mu_ are not held up while
  // the server winds down.
  if (s) s->Stop(std::chrono::milliseconds(500));
}

std::string Server::index() {
  std::string list;
  // Status() takes mu_, so index() is only called when the lock is free, as in handle.
  for (const auto& b : Status().buses) {
    list += "<a class=\"bus\" href=\"/b/" + std::to_string(b.bus + 1) + "/\"><b>" + htmlEscape(b.name) +
            "</b><span>\u25B6</span></a>";
  }
  if (list.empty()) list = "<p class=\"sub\">\u2013</p>";
  return list;
}

void Server::handle(const std::shared_ptr<http::Exchange>& ex) {
  const auto& req = ex->request();
  const auto t = base::splitTarget({req.target().data(), req.target().size()});
  // A path that fails to decode is routed as it came.
  const std::string path = base::pathUnescape(t.path).value_or(std::string(t.path));
  const Route r = route(path);

  if (r.kind == Route::Asset) {
    const web::File* f = web::find(r.asset);
    if (f == nullptr) return ex->Respond(notFound());
    auto res = http::textResponse(http::Status::ok, std::string(f->data), f->type);
    res.set(bhttp::field::cache_control, "public, max-age=86400");
    return ex->Respond(std::move(res));
  }

  std::string code;
  {
    std::lock_guard l(mu_);
    // Copied once, so a Configure during the request cannot change the code between checks.
    code = code_;
  }
  const std::string k = base::queryValue(t.query, "k").value_or("");
  const auto cookies = req.find(bhttp::field::cookie);
  const auto cookie = [&](std::string_view name) {
    return cookies == req.end() ? "" : cookieValue({cookies->value().data(), cookies->value().size()}, name);
  };
  const std::string kept = cookie("sovk");
  // The right code given before, proven by its cookie: no guess.
  const bool proven = !code.empty() && proof_.proves(code, cookie("sovp"));
  // Only a request that offers a code is a guess; a first visit is not.
  const bool guess = !code.empty() && !proven && (!k.empty() || !kept.empty());
  const auto now = clock_.now();
  const std::string& from = ex->remoteAddress();
  if (guess) {
    auto wait = attempts_.wait(from, now);
    // The per-attempt limit is asked first; the budget is only consulted when that one sets no
    // wait.
    if (wait.count() == 0) wait = budget_.wait(from, now);
    if (wait.count() > 0) {
      // A page asks again by itself once the wait is over.
      const auto seconds = std::to_string(std::max<long>(1, std::chrono::ceil<std::chrono::seconds>(wait).count()));
      auto res = isStream(r) ? plain(http::Status::too_many_requests, "too many wrong access codes, try again later")
                             : page("code.html", {{"WAIT", seconds}});
      // page() answers 200, so the status is set to 429 for both kinds.
      res.result(http::Status::too_many_requests);
      res.set(bhttp::field::retry_after, seconds);
      return ex->Respond(std::move(res));
    }
  }
  const bool byQuery = !code.empty() && codeMatches(code, k);
  // No configured code admits everyone; otherwise a proof cookie, the query's k or the kept code
  // cookie must match.
  const bool admitted = code.empty() || proven || byQuery || (!kept.empty() && codeMatches(code, kept));
  // Only guesses are recorded, so proven visitors and first visits never move the limits.
  if (guess) {
    if (admitted) {
      attempts_.succeeded(from);
      budget_.succeeded(from, now);
    } else {
      attempts_.failed(from, now);
      budget_.failed(from, now);
    }
  }
  if (!admitted) {
    if (isStream(r)) return ex->Respond(plain(http::Status::unauthorized, "access code required"));
    // The code form answers 200 with an empty wait.
    return ex->Respond(page("code.html", {{"WAIT", ""}}));
  }

  // Every answer to an admitted request with the code in its query remembers
  // it, streams too. Only a code that matched is remembered: the cookie never
  // carries other text. A code given (not proven) gets its proof.
  bhttp::fields extra;
  if (byQuery) extra.insert(bhttp::field::set_cookie, codeCookie(code));
  // Every request here that reached this line as a guess matched, so its code earns a proof
  // cookie.
  if (guess) extra.insert(bhttp::field::set_cookie, proofCookie(proof_.of(code)));
  const auto respond = [&](http::Response res) { ex->Respond(with(std::move(res), extra)); };
  switch (r.kind) {
    case Route::List: return respond(page("index.html", {}, {{"LIST", index()}}));
    case Route::Player:
    case Route::Live:
    case Route::Radio: {
      // Bus number 1 is index 0; a clamped 0 looks up index -1.
      auto b = bus(r.number - 1);
      if (!b) return respond(notFound());
      if (r.kind == Route::Live) return serveLive(ex, b, extra);
      if (r.kind == Route::Radio) return serveRadio(ex, b, extra);
      return respond(page("player.html", {{"NAME", b->Name()}, {"BUS", std::to_string(r.number)}}));
    }
    default: return respond(notFound());
  }
}

void Server::serveLive(const std::shared_ptr<http::Exchange>& ex, const std::shared_ptr<Bus>& b,
                       const bhttp::fields& extra) {
  if (!codecs_.Codecs().opus) {
    return ex->Respond(with(plain(http::Status::service_unavailable, "opus codec not installed"), extra));
  }
  if (!ex->isWebSocketUpgrade()) {
    return ex->Respond(with(plain(http::Status::bad_request, "websocket upgrade expected"), extra));
  }
  // Made before the upgrade so the handlers can refer to it; they hold only weak pointers and so
  // keep neither the connection nor the bus alive.
  auto conn = std::make_shared<liveConn>();
  std::weak_ptr<liveConn> weak = conn;
  std::weak_ptr<Bus> wb = b;
  http::WebSocket::Handlers h;
  h.onMessage = [weak](std::string msg, bool) {
    // Only pings are answered; the answer does not count as a frame.
    if (msg.size() < 2 || msg.size() > 39 || !msg.starts_with("p:")) return;
    if (auto c = weak.lock()) {
      if (auto w = c->ws.load()) w->Send(pong(msg), false);
    }
  };
  h.onClose = [weak, wb] {
    auto c = weak.lock();
    auto bb = wb.lock();
    // Removed only when both the connection and the bus still exist.
    if (c && bb) bb->removeLive(c.get());
  };
  auto w = ex->Upgrade(std::move(h), extra);
  // On a failed upgrade the connection is dropped and the bus never sees it.
  if (!w) return;
  w->setSendLimit(kLiveQueueBytes);
  // The socket and its send bound are in place before addLive, so the first frame the pump sends
  // already goes through them.
  conn->ws.store(w);
  b->addLive(conn);
}

void Server::serveRadio(const std::shared_ptr<http::Exchange>& ex, const std::shared_ptr<Bus>& b,
                        const bhttp::fields& extra) {
  if (!codecs_.Codecs().mp3) {
    return ex->Respond(with(plain(http::Status::service_unavailable, "mp3 codec not installed"), extra));
  }
  auto h = with(http::StreamHeader{http::Status::ok, 11}, extra);
  h.set(bhttp::field::content_type, "audio/mpeg");
  h.set(bhttp::field::cache_control, "no-cache, no-store");
  // headerText keeps a bus name with a line break from adding header fields.
  h.set("Icy-Name", headerText("Sorvane X \u2013 " + b->Name()));
  h.set("Icy-Br", "192");
  auto s = ex->StartStream(std::move(h));
  // A HEAD request gets the headers only and, like a stream that failed to start, adds no
  // listener.
  if (!s || ex->request().method() == bhttp::verb::head) return;
  s->setSendLimit(kRadioQueueBytes);
  // The bound is set before the bus can send anything.
  b->addRadio(std::make_shared<radioConn>(std::move(s)));
}

}  // namespace webstream
