// Program entry.
#include <csignal>

#include "app/app.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  app::App a;
  a.OnStartup(nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  a.OnShutdown(nullptr);
  return 0;
}
