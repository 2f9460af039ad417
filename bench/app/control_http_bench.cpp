// The remote-control server under load: wrk against the state route and an
// image route on 127.0.0.1 (SORV_WRK_SECONDS each, default 30), reporting
// requests per second and the 99th percentile latency as counters.
#include "app/control_server.h"

#include "../../tests/app/fake_control_engine.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// wrk's "Requests/sec:" and the "99%" line of its latency distribution (ms).
struct WrkResult {
  double rps = 0, p99ms = 0;
};
WrkResult runWrk(const std::string& url, int seconds) {
  const std::string cmd = "wrk -t2 -c32 -d" + std::to_string(seconds) + "s --latency '" + url + "' 2>&1";
  WrkResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (auto at = l.find("Requests/sec:"); at != std::string::npos) r.rps = std::atof(l.c_str() + at + 13);
    if (auto at = l.find(" 99% "); at != std::string::npos) {
      const double v = std::atof(l.c_str() + at + 5);
      r.p99ms = l.find("us", at) != std::string::npos ? v / 1000 : l.find("ms", at) != std::string::npos ? v : v * 1000;
    }
  }
  ::pclose(p);
  return r;
}

void BM_ControlServerWrk(benchmark::State& state, const char* path) {
  testsupport::FakeControlEngine engine;
  engine.chans = {{1, "Mic", -10, false}, {3, "Spotify", -3.5, false}};
  engine.busList = {{0, "Speakers", -3, false}};
  engine.lv.channels = {{1, -20}, {3, -6}};
  app::ControlServer server(engine, "/dev/null/control.json");
  const int port = freePort();
  server.Apply({true, port, false});
  const char* env = std::getenv("SORV_WRK_SECONDS");
  const int seconds = env ? std::atoi(env) : 30;
  WrkResult r;
  for (auto _ : state) {
    r = runWrk("http://127.0.0.1:" + std::to_string(port) + path, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["requests_per_s"] = r.rps;
  state.counters["p99_ms"] = r.p99ms;
}
BENCHMARK_CAPTURE(BM_ControlServerWrk, state, "/api/state")->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_ControlServerWrk, image, "/api/img/ch/Spotify.png")->Iterations(1)->UseManualTime();

}  // namespace
