// Presets, clearing the mixer and the Companion file. The page builds a
// preset from its own copy of the mixer and applies a loaded one itself;
// these operations run the dialogs, read and write the files and remember
// the last preset in "lastpreset.txt".
#include <set>

#include "app/app.h"
#include "app/files/driver_ids.h"
#include "base/atomic_file.h"
#include "engine/context.h"
#include "engine/shutdown.h"
#include "engine/snapshots.h"

namespace app {

namespace {

FileDialog presetDialog(std::string title) {
  return {.title = std::move(title),
          .filterName = "JSON (*.json)",
          .filterPattern = "*.json",
          .defaultName = "mixer-preset.json",
          .defaultDir = presetFolder()};
}

}  // namespace

base::Result<std::string> App::fileDialog(const FileDialog& d, bool save) {
  Shell* s = shell_.load();
  if (!s) return base::Error{"no window for the file dialog"};
  return completedPath(d, save ? s->SaveFile(d) : s->OpenFile(d));
}

std::set<std::string> App::presentDeviceIDs() const {
  std::set<std::string> ids;
  auto ac = actx.load();
  if (!ac) return ids;
  if (auto in = ac->InputDevices()) {
    for (const auto& d : *in) ids.insert(d.id);
  }
  if (auto out = ac->OutputDevices()) {
    for (const auto& d : *out) ids.insert(d.id);
  }
  return ids;
}

base::Result<std::string> App::SavePreset(Preset p) {
  auto path = fileDialog(presetDialog("Save Mixer Preset"), true);
  if (!path || path->empty()) return path;
  if (auto w = writePreset(*path, p); !w) return w.error();
  saveLastPresetPath(*path);
  autoLoadFailed_ = false;
  autoLoadUnread_ = false;
  return path;
}

base::Result<std::optional<Preset>> App::LoadPreset() {
  auto path = fileDialog(presetDialog("Load Mixer Preset"), false);
  if (!path) return path.error();
  if (path->empty()) return std::optional<Preset>();
  auto p = readPreset(*path);
  if (!p) return p.error();
  saveLastPresetPath(*path);
  autoLoadFailed_ = false;
  autoLoadUnread_ = false;
  migrateDriverIDs(*p, presentDeviceIDs());
  return std::optional<Preset>(std::move(p).value());
}

base::Result<std::string> App::SavePresetQuick(Preset p) {
  const std::string path = loadLastPresetPath();
  if (path.empty()) return std::string();
  // The page started without the remembered preset, so it holds an empty
  // or partial mixer: writing it would replace the user's preset.
  if (autoLoadFailed_) {
    const std::string why = autoLoadUnread_ || startFailure_.empty()
                                ? "could not be read at start"
                                : "was not loaded at start (" + startFailure_ + ")";
    return base::errorf("the preset {} {}; save the mixer under a name first", base::quote(path), why);
  }
  if (auto w = writePreset(path, p); !w) return w.error();
  return path;
}

std::optional<Preset> App::AutoLoadPreset() {
  // From here on the engine's mixer is the page's: a later page takes it over.
  mixerStarted_ = true;
  const std::string path = loadLastPresetPath();
  if (path.empty()) return std::nullopt;
  auto p = readPreset(path);
  if (!p) {
    autoLoadFailed_ = true;
    autoLoadUnread_ = true;
    return std::nullopt;
  }
  // Without audio the page cannot build the preset's mixer (OnStartup
  // marked it as not loaded).
  if (AudioStatus().state == "failed") return std::nullopt;
  migrateDriverIDs(*p, presentDeviceIDs());
  return std::move(p).value();
}

std::optional<Preset> App::RunningMixer() {
  if (!mixerStarted_) return std::nullopt;
  auto e = needEngine();
  if (!e) return std::nullopt;
  engine::Targets t = engine::ControlTargets(**e);
  return Preset{.version = 1,
                .channels = std::move(t.channels),
                .buses = std::move(t.buses),
                .cue = engine::CueConfigSnapshot(**e),
                .hotkeys = hotkeys_.bindings(),
                .hotkeyStepDB = hotkeys_.step()};
}

base::Result<> App::ClearMixer() {
  auto e = needEngine();
  if (!e) return e.error();
  engine::Shutdown(**e);
  return {};
}

base::Result<std::string> App::SaveCompanionConfig(const std::string& text) {
  const FileDialog d{.title = "Export for Companion",
                     .filterName = "Companion config (*.companionconfig)",
                     .filterPattern = "*.companionconfig",
                     .defaultName = "SorvaneX.companionconfig",
                     .extension = ".companionconfig",
                     .addExtension = AddExtension::WhenOther};
  auto path = fileDialog(d, true);
  if (!path || path->empty()) return path;
  if (auto w = base::replaceUserFile(*path, text, 0644); !w) return w.error();
  return path;
}

}  // namespace app
