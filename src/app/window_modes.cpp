// The two window modes of the one window: full mixer and mini mixer.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/shell.h"

namespace app {

namespace {

// A saved size below this in either dimension falls back to kMixerDefault.
constexpr WindowSize kMixerMin{520, 560};
constexpr WindowSize kMixerDefault{920, 660};
constexpr WindowSize kMini{420, 360};

struct SavedGeometry {
  int winW = 0, winH = 0, winX = 0, winY = 0;
  bool winPos = false;
};

// The window keys of settings.json; a missing, unreadable or invalid file
// (or key) reads as zero.
SavedGeometry readSavedGeometry() {
  namespace fs = std::filesystem;
  fs::path dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    dir = fs::path(h) / ".config";
  else
    return {};
  // The file lies in the application's folder under XDG_CONFIG_HOME, or under ~/.config when that
  // variable is unset or empty.
  std::ifstream in(dir / "SorvaneX" / "settings.json");
  // With exceptions off, a missing file or bad JSON gives a discarded value, which fails is_object
  // below.
  auto j = nlohmann::json::parse(in, nullptr, false);
  SavedGeometry g;
  if (!j.is_object()) return g;
  auto num = [&](const char* k) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    // Non-finite values and those with magnitude 1e6 or more read as 0, so the int cast cannot
    // overflow; 1234.7 truncates to 1234.
    return std::isfinite(v) && std::abs(v) < 1e6 ? static_cast<int>(v) : 0;
  };
  g.winW = num("winW");
  g.winH = num("winH");
  g.winX = num("winX");
  g.winY = num("winY");
  auto p = j.find("winPos");
  g.winPos = p != j.end() && p->is_boolean() && p->get<bool>();
  return g;
}

}  // namespace

void App::ShowMixer() {
  Shell* s = shell_.load();
  if (!s) return;
  mini_ = false;
  s->SetMinSize(kMixerMin);
  s->SetAlwaysOnTop(false);
  const SavedGeometry g = readSavedGeometry();
  if (g.winW >= kMixerMin.w && g.winH >= kMixerMin.h)
    s->SetSize({g.winW, g.winH});
  else
    s->SetSize(kMixerDefault);
  // The saved position is used only when winPos is true, whatever winX and winY hold; otherwise
  // the window is centred.
  if (g.winPos)
    s->SetPosition({g.winX, g.winY});
  else
    s->Centre();
  s->Show();
  s->Emit("ui:mode", {{"mini", false}});
}

void App::ShowMiniMixer() {
  Shell* s = shell_.load();
  if (!s) return;
  mini_ = true;
  // Mini mode pins both the minimum and the current size to kMini and ignores the saved geometry.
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
  // From the tray, mini mode switches back to the full mixer; otherwise the window is only shown,
  // keeping its size and position.
  if (mini_)
    ShowMixer();
  else
    s->Show();
}

}  // namespace app
