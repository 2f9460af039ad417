/*
 * Keeps the server's buses and the engine's bus taps in line with a wanted set: publish drops
 * unwanted buses, then ensures each wanted one, all under mu_. startLoop repeats a step each
 * second on its own thread.
 */
#include "app/ops/web_publication.h"

#include <chrono>

#include "app/control/control_hosts.h"
#include "base/stop_thread.h"
#include "engine/bus_tap.h"

namespace app {

namespace {

webstream::ServerLimits limits() {
  webstream::ServerLimits l;
  // LAN addresses are looked up on each call, not fixed at construction.
  l.lanIPs = [] { return lanIPv4s(); };
  return l;
}

}  // namespace

WebPublication::WebPublication() : srv_(webstream::codecLoader(), limits()) {}

void WebPublication::publish(engine::Engine& e, const std::map<int, std::string>& wanted) {
  std::lock_guard l(mu_);
  for (auto it = buses_.begin(); it != buses_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    // Detaches the tap before the server drops the bus.
    engine::SetBusTap(e, it->first, nullptr);
    srv_.RemoveBus(it->first);
    it = buses_.erase(it);
  }
  for (const auto& [index, name] : wanted) {
    auto bus = srv_.EnsureBus(index, name);
    buses_[index] = bus;
    engine::SetBusTap(e, index, bus);
  }
}

void WebPublication::startLoop(base::Clock& clock, std::function<void()> step) {
  // The clock is captured by reference, so it must outlive the loop; stopLoop has to run before it
  // is destroyed.
  loop_ = std::jthread([&clock, step = std::move(step)](std::stop_token st) {
    // As a do-while, step runs once before the first sleep; the loop ends when sleepFor returns
    // false.
    do step();
    while (clock.sleepFor(std::chrono::seconds(1), st));
  });
}

void WebPublication::stopLoop() { base::stopThread(loop_); }

}  // namespace app
