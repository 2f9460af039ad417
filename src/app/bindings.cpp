/*
 * Registers App operations by name in the Dispatch table that the page calls through.
 */
#include "app/bindings.h"

#include "app/app.h"
#include "app/dispatch.h"

namespace app {

void BindOperations(Dispatch& d, App& a) {
  // Bound without an App object, so this is a static member.
  d.Bind("GetCurrentVersion", &App::GetCurrentVersion);

  // Window modes
  d.Bind("ShowMixer", a, &App::ShowMixer);
  d.Bind("ShowMiniMixer", a, &App::ShowMiniMixer);
  d.Bind("HideWindow", a, &App::HideWindow);
  d.Bind("IsMiniMode", a, &App::IsMiniMode);
}

}  // namespace app
