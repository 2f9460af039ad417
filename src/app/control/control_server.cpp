#include "app/control/control_server.h"

#include <thread>

#include "app/control/control_hosts.h"
#include "app/control/control_routes.h"

#include <fmt/format.h>

namespace app {

ControlServer::ControlServer(ControlEngine& engine, SettingsFile settingsFile)
    : engine_(engine), file_(std::move(settingsFile)) {}

ControlServer::ControlServer(ControlEngine& engine, std::filesystem::path settingsFile)
    : ControlServer(engine, [file = std::move(settingsFile)] { return file; }) {}

ControlServer::~ControlServer() {
  std::lock_guard lock(mu_);
  server_.reset();
}

void ControlServer::Startup(const std::filesystem::path& file, std::stop_token stop,
                            std::chrono::milliseconds bindRetry) {
  const ControlSettings s = loadControlSettings(file);
  const auto until = std::chrono::steady_clock::now() + bindRetry;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (pageSet_) return;
      applyLocked(s);
      if (server_ || !s.httpEnabled) return;
    }
    // Not under the lock: the page's calls go on meanwhile.
    if (std::chrono::steady_clock::now() >= until || stop.stop_requested()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

ControlInfo ControlServer::Info() {
  std::lock_guard lock(mu_);
  return ControlInfo{applied_, server_ != nullptr, addr_, error_, lanIPv4s()};
}

ControlInfo ControlServer::SetSettings(ControlSettings s) {
  if (s.port < 1 || s.port > 65535) s.port = kDefaultControlPort;
  saveControlSettings(file_(), s);
  {
    std::lock_guard lock(mu_);
    pageSet_ = true;
    applyLocked(s);
  }
  return Info();
}

void ControlServer::Apply(const ControlSettings& s) {
  std::lock_guard lock(mu_);
  applyLocked(s);
}

void ControlServer::applyLocked(const ControlSettings& s) {
  applied_ = s;
  port_ = s.port;
  error_.clear();
  if (server_) {
    server_->Stop(std::chrono::seconds(1));
    server_.reset();
    addr_.clear();
  }
  if (!s.httpEnabled) return;
  base::http::Server::Options o;
  o.address = s.allowLAN ? "0.0.0.0" : "127.0.0.1";
  o.port = static_cast<std::uint16_t>(s.port);
  o.headerDeadline = std::chrono::seconds(5);
  o.threads = 2;
  // No route takes a body; a small one that a client sends with POST is
  // read and ignored. A few clients (Companion, a Stream Deck, a browser or
  // two) need few connections; at least ten addresses fit, and the reserved
  // places stay for addresses holding none.
  o.bodyLimit = 4096;
  o.maxConnections = 128;
  o.maxPerAddress = 12;
  o.reservedSlots = 8;
  auto started = base::http::Server::Start(o, [this, lan = s.allowLAN](std::shared_ptr<base::http::Exchange> ex) {
    const ControlRouteContext ctx{engine_, hold_, port_.load(), lan};
    // On the I/O thread when no lock is in the way: two thread hand-overs
    // per request cost most of the throughput.
    if (auto r = ctlRouteNoWait(ctx, ex->request())) return ex->Respond(std::move(*r));
    auto answer = [ctx, ex] { ex->Respond(ctlRoute(ctx, ex->request())); };
    base::WorkQueue& queue = ctlIsAction(ex->request()) ? actions_ : reads_;
    if (!queue.TryRun(std::move(answer))) ex->Respond(ctlBusy(ex->request()));
  });
  if (!started) {
    error_ = fmt::format("port {} busy", s.port);
    return;
  }
  server_ = std::move(*started);
  addr_ = fmt::format("{}:{}", o.address, server_->port());
}

}  // namespace app
