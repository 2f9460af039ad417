#include "engine/netaudio/netaudio_output.h"

#include <unistd.h>

#include <fmt/format.h>

#include <climits>
#include <mutex>

#include "engine/bus.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"

namespace engine {

namespace {

std::string hostName() {
  char b[HOST_NAME_MAX + 1] = {};
  if (gethostname(b, sizeof b - 1) != 0) return "";
  return b;
}

// Whether the running sender already is what the configuration asks for.
bool matches(const netSender& s, const BusConfig& c, const std::string& name, int rate) {
  if (s.name != name || s.rate != rate || s.direct == c.netMulticast) return false;
  return s.direct || (s.addr == c.netAddr && s.port == c.netPort);
}

}  // namespace

std::string hostLabel() {
  std::string h = hostName();
  const auto dot = h.find('.');
  if (dot != std::string::npos && dot > 0) h.resize(dot);
  return h.empty() ? "Sorvane X" : h;
}

std::string netStreamName(const BusConfig& cfg) {
  if (!cfg.netName.empty()) return cfg.netName;
  const std::string bus = cfg.name.empty() ? fmt::format("Bus {}", cfg.index + 1) : cfg.name;
  return hostLabel() + " \u2013 " + bus;
}

std::string autoNetAddr(int index, const std::string& host) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : fmt::format("{}/{}", host, index)) {
    h ^= c;
    h *= 16777619u;
  }
  unsigned b0 = h & 0xFF;
  if (b0 == 0 || b0 == 255) b0 = static_cast<unsigned>(index + 1) & 0xFF;
  return fmt::format("239.69.{}.{}", (h >> 8) & 0xFF, b0);
}

std::string autoNetAddr(int index) { return autoNetAddr(index, hostName()); }

void dropNetSender(bus& b) {
  // A render in progress may still push one block into it: it is stopped
  // here and freed when no render can reach it.
  base::Published<netSender>::Writer w(b.net);
  if (netSender* old = w.replace(nullptr)) old->stop();
}

void syncNetSender(Engine& e, bus& b) {
  if (!b.cfg.netOut || !e.netOn.load()) {
    dropNetSender(b);
    return;
  }
  const std::string name = netStreamName(b.cfg);
  const int rate = static_cast<int>(e.sampleRate);
  if (b.cfg.netMulticast) {
    if (b.cfg.netAddr.empty()) b.cfg.netAddr = autoNetAddr(b.index);
    // Normalised here once, so the sender's port compares equal to it.
    if (b.cfg.netPort < 1 || b.cfg.netPort > 65535) b.cfg.netPort = kDefaultStreamPort;
  }
  const netSender* cur = b.net.load();
  if (cur && matches(*cur, b.cfg, name, rate)) return;
  // The old socket closes here, before the new one opens, so a direct
  // sender can bind its bus's port again.
  dropNetSender(b);
  SenderParams p;
  p.name = name;
  p.rate = rate;
  p.dir = &netDir();
  auto s = [&] {
    if (b.cfg.netMulticast) {
      p.addr = b.cfg.netAddr;
      p.port = static_cast<int>(b.cfg.netPort);
      return startNetSender(std::move(p));
    }
    p.port = kDirectBasePort + b.index;
    return startDirectSender(std::move(p));
  }();
  if (!s) {
    b.netErr = s.error().text;
    return;
  }
  b.netErr.clear();
  b.net.publish(std::move(*s));
}

std::vector<NetOutInfo> NetOutputs(Engine& e) {
  std::lock_guard lk(e.mu);
  std::vector<NetOutInfo> out;
  for (const auto& b : e.buses) {
    const netSender* s = b ? b->net.load() : nullptr;
    if (!s) continue;
    NetOutInfo i = s->info();
    i.bus = b->index;
    i.blocked = i.blocked && i.receivers == 0;
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace engine
