/*
 * Serves the bundled page and a WebSocket bridge on a local HTTP server. Each request goes through
 * handle(): /bridge with the right token becomes a socket kept in pages_, and other paths get a
 * page file. Text from a socket goes to onMessage(), which hands method calls to Dispatch and
 * answers with the call's id. Emit() broadcasts events to every page, and mu_ guards pages_
 * against the server callbacks and Emit().
 */
#include "support/test_transport.h"

#include <fmt/format.h>

#include <random>

#include "app/bridge/page_files.h"
#include "app/files/preset.h"
#include "base/json_parse.h"
#include "base/url.h"

namespace app {

namespace http = base::http;

namespace {

std::string randomToken() {
  std::random_device rd;
  std::string t;
  // Four draws from std::random_device, each printed as zero-padded hex, give a 32-character token
  // where unsigned int is 32 bits.
  for (int i = 0; i < 4; ++i) t += fmt::format("{:08x}", rd());
  return t;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  // Every byte pair is folded in before deciding, so the time taken does not depend on how long a
  // prefix matches.
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

TestTransport::TestTransport(Dispatch& d) : dispatch_(d), token_(randomToken()) {}

base::Result<std::unique_ptr<TestTransport>> TestTransport::Start(Dispatch& d) {
  std::unique_ptr<TestTransport> t(new TestTransport(d));
  http::Server::Options opts;
  // The page's messages carry whole presets (SavePreset).
  opts.messageLimit = kMaxPresetBytes;
  // The handler holds a raw pointer to the transport; the destructor stops the server before the
  // transport goes away.
  auto srv = http::Server::Start(opts, [p = t.get()](std::shared_ptr<http::Exchange> ex) { p->handle(ex); });
  if (!srv.ok()) return srv.error();
  t->server_ = std::move(srv).value();
  return t;
}

TestTransport::~TestTransport() { server_->Stop(); }

std::string TestTransport::pageUrl() const {
  return fmt::format("http://127.0.0.1:{}/index.html?token={}", port(), token_);
}

void TestTransport::handle(const std::shared_ptr<http::Exchange>& ex) {
  const auto& req = ex->request();
  const std::string self = fmt::format("127.0.0.1:{}", port());
  if (sv(req[http::bhttp::field::host]) != self)
    return ex->Respond(http::textResponse(http::Status::forbidden, "forbidden\n"));
  const auto [path, query] = base::splitTarget(sv(req.target()));

  if (path == "/bridge") {
    const auto origin = sv(req[http::bhttp::field::origin]);
    // The token must equal the one in pageUrl(), and an Origin, when the client sends one, must be
    // this server's own. A missing Origin is let through.
    if (!sameSecret(base::queryValue(query, "token").value_or(""), token_) || (!origin.empty() && origin != "http://" + self))
      return ex->Respond(http::textResponse(http::Status::forbidden, "forbidden\n"));
    // The callbacks are built before the socket exists, so they share a holder that is filled once
    // Upgrade returns. It stores a weak pointer, so the callbacks do not keep the socket alive.
    auto holder = std::make_shared<std::weak_ptr<http::WebSocket>>();
    auto ws = ex->Upgrade({[this, holder](std::string m, bool) { onMessage(*holder, m); },
                           [this, holder] {
                             std::lock_guard l(mu_);
                             std::erase_if(pages_, [&](const auto& p) { return p == holder->lock(); });
                           }});
    if (!ws) return;
    *holder = ws;
    std::lock_guard l(mu_);
    pages_.push_back(ws);
    return;
  }

  // "/" maps to find("") and "/app.js" to find("app.js"). An unknown file, or any method other
  // than GET, gets 404.
  const page::File* f = path.size() > 1 ? page::find(path.substr(1)) : page::find("");
  if (!f || req.method() != http::bhttp::verb::get)
    return ex->Respond(http::textResponse(http::Status::not_found, "404 page not found\n"));
  http::Response res{http::Status::ok, 11};
  res.set(http::bhttp::field::content_type, std::string(f->mime) + "; charset=utf-8");
  res.set("Content-Security-Policy",
          boost::beast::string_view(page::kContentSecurityPolicy.data(), page::kContentSecurityPolicy.size()));
  res.set(http::bhttp::field::cache_control, "no-store");
  res.body() = std::string(f->data);
  ex->Respond(std::move(res));
}

namespace {

// Reads the top-level "id" of a message up to where the parser stops, so a
// message it refuses (a number beyond double, say) still gets an answer when
// its id came before the fault (the page writes the id first).
struct IdReader : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  bool idNext = false;
  nlohmann::json id;
  bool value(nlohmann::json v) {
    // A scalar is kept only when it directly follows the top-level "id" key. For
    // `{"id":3,"method":` cut short, the parse fails at the cut with id already 3. An object or
    // array as the id clears idNext, which leaves id null.
    if (idNext && depth == 1) id = std::move(v);
    idNext = false;
    return true;
  }
  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(v); }
  bool binary(binary_t&) override { return value(nullptr); }
  // Beyond the bounds of a message the id has been read or never will be.
  bool start_object(std::size_t) override {
    idNext = false;
    return ++depth <= static_cast<int>(base::kMaxJsonDepth);
  }
  bool key(string_t& k) override {
    idNext = depth == 1 && k == "id";
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    idNext = false;
    return ++depth <= static_cast<int>(base::kMaxJsonDepth);
  }
  bool end_array() override {
    --depth;
    return true;
  }
  // Returning false stops the parse while keeping the id read so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }
};

nlohmann::json readableId(const std::string& text) {
  IdReader r;
  nlohmann::json::sax_parse(text, &r, nlohmann::json::input_format_t::json, false);
  return r.id;
}

}  // namespace

void TestTransport::onMessage(const std::weak_ptr<http::WebSocket>& ws, const std::string& text) {
  // The reply holds the socket weakly, so an answer that arrives after the page has closed is
  // dropped. The ordered JSON puts "id" first.
  auto reply = [ws](const nlohmann::json& id, CallResult r) {
    auto sock = ws.lock();
    if (!sock) return;
    nlohmann::ordered_json answer{{"id", id}};
    if (r.ok())
      answer["result"] = std::move(r).value();
    else
      answer["error"] = r.error().text;
    sock->Send(toPageJson(answer));
  };
  auto read = readPageMessage(text);
  if (!read) {
    // Nothing to call, but the page's promise must still settle.
    if (auto id = readableId(text); !id.is_null()) reply(id, read.error());
    return;
  }
  nlohmann::json& msg = *read;
  if (!msg.is_object()) return;
  if (msg.value("quit", false) == true) {
    if (quit_) quit_();
    return;
  }
  // Messages without an id get no reply. msg["method"] below yields null when absent, which fails
  // is_string.
  if (!msg.contains("id")) return;
  nlohmann::json id = msg["id"];
  if (!msg["method"].is_string()) return reply(id, base::Error{"message names no method"});
  dispatch_.Call(msg["method"].get<std::string>(), msg.value("args", nlohmann::json::array()),
                 [reply, id](CallResult r) { reply(id, std::move(r)); });
}

void TestTransport::Emit(const std::string& name, const nlohmann::json& payload) {
  const std::string text = toPageJson({{"event", name}, {"data", payload}});
  std::lock_guard l(mu_);
  // The text is built once, outside the lock, and the same string goes to each connected page.
  for (auto& p : pages_) p->Send(text);
}

}  // namespace app
