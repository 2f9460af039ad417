// The application object: the one object whose operations the page calls by
// name. The shell calls its hooks: OnStartup on a task of its own, OnDomReady
// when the page has loaded, OnShutdown on the main thread after the loop.
#pragma once

#include <string>

namespace app {

class Shell;

class App {
 public:
  void OnStartup(Shell* ctx);
  void OnDomReady(Shell* ctx);
  void OnShutdown(Shell* ctx);

  static std::string GetCurrentVersion();
};

}  // namespace app
