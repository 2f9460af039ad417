// The application object's settings.json operations: the audio settings the
// page's dialog shows and applies, the start-up restore, and saving the
// window's geometry.
#include <mutex>

#include "app/app.h"
#include "app/settings/audio_settings.h"
#include "app/settings/config_dir.h"
#include "app/desktop/shell.h"
#include "app/desktop/window_geometry.h"
#include "engine/engine.h"
#include "engine/engine_settings.h"
#include "engine/power.h"

namespace app {

namespace {

// A window narrower or lower than this, for example 1200x250, is not saved.
constexpr int kMinWindowSide = 300;

std::filesystem::path settingsFile() { return configFile("settings.json"); }

AudioSettings engineAudioSettings(engine::Engine& e, bool forcePulse) {
  AudioSettings s;
  s.forcePulse = forcePulse;
  s.sampleRate = engine::SampleRateHz(e);
  // The buffer, wake and power fields are read together under the engine's lock.
  std::lock_guard lk(e.mu);
  s.bufferFrames = e.bufferFrames;
  s.wakeDB = e.wakeDB;
  s.eco = e.powerMode == engine::PowerMode::Eco;
  return s;
}

}  // namespace

base::Result<AudioSettings> App::GetAudioSettings() {
  auto e = needEngine();
  if (!e) return e.error();
  // The device-layer choice is reported from the start-up value kept in the App, not read from the
  // engine.
  return engineAudioSettings(**e, forcePulse_);
}

base::Result<> App::ApplyAudioSettings(AudioSettings s) {
  auto e = needEngine();
  if (!e) return e.error();
  engine::Engine& eng = **e;
  // The stored rate is always 48000, whatever the dialog sent.
  s.sampleRate = 48000;
  // The device layer was chosen at start; the running program keeps it.
  s.forcePulse = forcePulse_;
  // A buffer size of 0 leaves the current size in place.
  if (s.bufferFrames != 0) engine::SetBufferFrames(eng, s.bufferFrames);
  engine::SetWakeThreshold(eng, s.wakeDB);
  // Applying the dialog leaves eco mode (and resumes suspended outputs).
  engine::SetPowerMode(eng, engine::PowerMode::Normal);
  // When the window cannot be measured (no shell, mini mode, or too small), the stored geometry is
  // carried over so that this save does not erase it.
  if (!fillWindow(s)) {
    if (auto stored = loadAudioSettings(settingsFile())) {
      s.winW = stored->winW;
      s.winH = stored->winH;
      s.winX = stored->winX;
      s.winY = stored->winY;
      s.winPos = stored->winPos;
    }
  }
  (void)saveAudioSettings(settingsFile(), s);  // the running program keeps the values
  return {};
}

// Saves the engine's current audio values with the window geometry, and writes nothing if
// fillWindow refuses.
void App::PersistWindowSize() {
  auto e = engine.load();
  if (!e) return;
  AudioSettings s = engineAudioSettings(*e, forcePulse_);
  if (fillWindow(s)) (void)saveAudioSettings(settingsFile(), s);
}

bool App::fillWindow(AudioSettings& s) {
  Shell* sh = shell_.load();
  // Each failure returns before s is touched, so the caller's values stay as they were.
  if (!sh || mini_.load()) return false;
  const WindowSize size = sh->Size();
  if (size.w < kMinWindowSide || size.h < kMinWindowSide) return false;
  const WindowPos pos = sh->Position();
  s.winW = size.w;
  s.winH = size.h;
  s.winX = pos.x;
  s.winY = pos.y;
  s.winPos = true;
  return true;
}

void App::restoreAudioSettings(engine::Engine& e) {
  const auto s = loadAudioSettings(settingsFile());
  if (!s) return;
  // Zero in either stored value means unset, so the engine keeps its default.
  if (s->bufferFrames != 0) engine::SetBufferFrames(e, s->bufferFrames);
  if (s->wakeDB != 0) engine::SetWakeThreshold(e, s->wakeDB);
  const auto w = restoredWindow(*s);
  if (!w) return;
  Shell* sh = shell_.load();
  if (sh) sh->SetSize({w->w, w->h});
  // With a stored position the window is placed there; otherwise it is only centred. The
  // remembered position fields are set even when there is no shell yet.
  if (w->pos) {
    if (sh) sh->SetPosition({w->x, w->y});
    winX = w->x;
    winY = w->y;
    winPos = true;
  } else if (sh) {
    sh->Centre();
  }
  // The remembered size is recorded whether or not a shell was present.
  winW = w->w;
  winH = w->h;
}

void App::SetUILanguage(const std::string& code) { followUILanguage(code); }

}  // namespace app
