// The application object's remote-control operations: the page's dialog
// reads the server's status and changes its settings.
#include "app/app.h"

namespace app {

ControlInfo App::GetControlInfo() { return control_.Info(); }

ControlInfo App::SetControlSettings(ControlSettings s) { return control_.SetSettings(std::move(s)); }

}  // namespace app
