// A program that captures another program's sound in PipeWire's graph until
// it is killed: the capture tests kill it to see what it leaves behind.
// Usage: pw_capture_child PID. Prints "ready" once the capture runs; exits
// 1 when it cannot start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/pulse/context.h"
#include "platform/pulse/pw_app_capture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto ctx = pulse::Context::init();
  if (!ctx || (*ctx)->layer() != pulse::Layer::Native) return 1;
  pulse::PwAppCaptureConfig cfg;
  cfg.pid = std::atoll(argv[1]);
  cfg.data = [](void*, float*, const float*, std::uint32_t) {};
  auto cap = pulse::PwAppCapture::start(**ctx, cfg);
  if (!cap) return 1;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
