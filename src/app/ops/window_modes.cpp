// The two window modes of the one window: full mixer and mini mixer.
#include <cstdint>

#include "app/app.h"
#include "app/settings/audio_settings.h"
#include "app/settings/config_dir.h"
#include "app/desktop/shell.h"

namespace app {

namespace {

constexpr WindowSize kMixerMin{520, 560};
constexpr WindowSize kMixerDefault{920, 660};
constexpr WindowSize kMini{420, 360};
// Larger values are no screen's and would not fit the shell's int.
constexpr std::int64_t kMaxGeometry = 1'000'000;

int geometryValue(std::int64_t v) { return v > -kMaxGeometry && v < kMaxGeometry ? static_cast<int>(v) : 0; }

}  // namespace

void App::ShowMixer() {
  Shell* s = shell_.load();
  if (!s) return;
  mini_ = false;
  s->SetMinSize(kMixerMin);
  s->SetAlwaysOnTop(false);
  // A missing, unreadable or invalid settings.json (even a folder of that
  // name) reads as no saved geometry.
  const AudioSettings g = loadAudioSettings(configFile("settings.json")).value_or(AudioSettings{});
  const WindowSize saved{geometryValue(g.winW), geometryValue(g.winH)};
  if (saved.w >= kMixerMin.w && saved.h >= kMixerMin.h)
    s->SetSize(saved);
  else
    s->SetSize(kMixerDefault);
  if (g.winPos)
    s->SetPosition({geometryValue(g.winX), geometryValue(g.winY)});
  else
    s->Centre();
  s->Show();
  s->Emit("ui:mode", {{"mini", false}});
}

void App::ShowMiniMixer() {
  Shell* s = shell_.load();
  if (!s) return;
  mini_ = true;
  s->SetMinSize(kMini);
  s->SetSize(kMini);
  s->SetAlwaysOnTop(true);
  s->Show();
  s->Emit("ui:mode", {{"mini", true}});
}

void App::HideWindow() {
  if (Shell* s = shell_.load()) s->Hide();
}

bool App::IsMiniMode() const { return mini_; }

void App::showMixerFromTray() {
  Shell* s = shell_.load();
  if (!s) return;
  if (mini_)
    ShowMixer();
  else
    s->Show();
}

}  // namespace app
