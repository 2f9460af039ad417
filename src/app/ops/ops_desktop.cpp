// Operations of the tray, the global hotkeys and keep-awake.
#include "app/app.h"
#include "app/desktop/tray_menu.h"
#include "app/desktop/tray_texts.h"

namespace app {

// An unknown language code changes nothing: neither the saved tray language nor the menu texts.
// The menu is updated only if a tray exists.
void App::followUILanguage(const std::string& code) {
  const TrayText* texts = trayTexts(code);
  if (!texts) return;
  saveTrayLang(code);
  if (TrayMenu* t = tray_.load()) t->SetTexts(*texts);
}

std::vector<HotkeyStatus> App::SetHotkeys(std::vector<HotkeyBinding> bindings, double stepDB) {
  return hotkeys_.SetHotkeys(std::move(bindings), stepDB);
}

std::vector<HotkeyStatus> App::SuspendHotkeys(bool on) { return hotkeys_.SuspendHotkeys(on); }

// GetAwake answers what awake_.Apply returns.
AwakeState App::GetAwake() { return awake_.Apply(); }
AwakeState App::SetAwakeManual(bool on) { return awake_.SetManual(on); }
AwakeState App::SetAwakeAuto(bool on) { return awake_.SetAuto(on); }

}  // namespace app
