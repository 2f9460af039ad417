// The application object's operations as the page calls them by name.
// Threads: call once at start, before any transport serves calls.
#pragma once

namespace app {

class App;
class Dispatch;

void BindOperations(Dispatch& d, App& a);

}  // namespace app
