// The network switch as the page sees it, and its start-up restore from
// network.json. The sender-peer list is restored and changed by the peers'
// own operations.
#include <mutex>

#include "app/app.h"
#include "app/net_settings.h"
#include "engine/engine.h"

namespace app {

namespace {

// Network audio's switch. Starting and stopping the stream directory, the
// peer prober and the senders on a change belong to network audio itself.
void switchNetwork(engine::Engine& e, bool on) {
  std::lock_guard lk(e.mu);
  e.netOn.store(on);
}

}  // namespace

bool App::NetEnabled() {
  auto e = engine.load();
  return e && e->netOn.load();
}

bool App::SetNetEnabled(bool on) {
  auto e = engine.load();
  if (!e) return false;
  switchNetwork(*e, on);
  (void)updateNetSettings([on](NetSettings& s) { s.enabled = on; });
  return true;
}

void App::restoreNetSettings(engine::Engine& e) {
  const NetSettings s = loadNetSettings();
  if (s.enabled) switchNetwork(e, true);
}

}  // namespace app
