// Network audio as the page sees it: the switch and its start-up restore
// from network.json, the stream directory and the send status. The
// sender-peer list is restored and changed by the peers' own operations.
#include "app/app.h"
#include "app/net_settings.h"
#include "engine/engine.h"
#include "engine/netaudio_directory.h"
#include "engine/netaudio_output.h"

namespace app {

bool App::NetEnabled() {
  auto e = engine.load();
  return e && e->netOn.load();
}

bool App::SetNetEnabled(bool on) {
  auto e = engine.load();
  if (!e) return false;
  engine::SetNetEnabled(*e, on);
  (void)updateNetSettings([on](NetSettings& s) { s.enabled = on; });
  return true;
}

std::vector<engine::NetStream> App::NetStreams() {
  auto e = engine.load();
  return e ? engine::NetStreams(*e) : std::vector<engine::NetStream>{};
}

std::vector<engine::NetOutInfo> App::NetOutputs() {
  auto e = engine.load();
  return e ? engine::NetOutputs(*e) : std::vector<engine::NetOutInfo>{};
}

void App::restoreNetSettings(engine::Engine& e) {
  const NetSettings s = loadNetSettings();
  if (s.enabled) engine::SetNetEnabled(e, true);
}

}  // namespace app
