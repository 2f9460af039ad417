#include "app/app.h"

#include <cstdio>

namespace app {

void App::OnStartup(Shell* ctx) {
  shell_.store(ctx);
  std::puts("SOV ready — audio context up");
  std::fflush(stdout);
}

void App::OnDomReady(Shell*) {}

void App::OnShutdown(Shell*) {}

std::string App::GetCurrentVersion() { return "1.42.054"; }

}  // namespace app
