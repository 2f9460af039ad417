// Network audio as the page sees it: the switch, the stream directory, the
// send and receive status and the sender peers, and their start-up restore
// from network.json.
#include "app/app.h"
#include "app/settings/net_settings.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/netaudio/netaudio_switch.h"

namespace app {

namespace {

// Lists answer no list at all when empty or while network audio is off.
template <class T>
std::optional<std::vector<T>> orNull(std::vector<T> v) {
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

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

std::optional<std::vector<engine::NetInInfo>> App::NetInputs() {
  auto e = engine.load();
  if (!e || !e->netOn.load()) return std::nullopt;
  return orNull(engine::NetInputs(*e));
}

std::optional<std::vector<std::string>> App::NetPeers() {
  if (!engine.load()) return std::nullopt;
  return orNull(engine::NetPeers());
}

std::optional<std::vector<std::string>> App::SetNetPeers(std::optional<std::vector<std::string>> peers) {
  if (!engine.load()) return std::nullopt;
  // A call without a list (a missing or null argument) changes nothing: only
  // an explicit empty list clears the saved peers.
  if (!peers) return NetPeers();
  engine::SetNetPeers(*peers);
  const auto kept = engine::NetPeers();
  (void)updateNetSettings([&kept](NetSettings& s) { s.peers = kept; });
  return orNull(kept);
}

bool App::netBusy() {
  auto e = engine.load();
  return e && engine::NetBusy(*e);
}

std::optional<std::vector<engine::NetStream>> App::NetStreams() {
  auto e = engine.load();
  if (!e) return std::nullopt;
  return orNull(engine::NetStreams(*e));
}

std::optional<std::vector<engine::NetOutInfo>> App::NetOutputs() {
  auto e = engine.load();
  if (!e) return std::nullopt;
  return orNull(engine::NetOutputs(*e));
}

void App::restoreNetSettings(engine::Engine& e) {
  const NetSettings s = loadNetSettings();
  // The peers first, so the prober that the switch starts knows them.
  engine::SetNetPeers(s.peers);
  if (s.enabled) engine::SetNetEnabled(e, true);
}

}  // namespace app
