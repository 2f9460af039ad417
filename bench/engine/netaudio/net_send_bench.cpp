// The network sender in real time: how evenly its packets leave (departure
// jitter against the nominal 1 ms interval, seen by a receiver on loopback),
// what a sending bus costs in CPU with 1 and 16 buses at once, and how long
// a new stream takes to appear in the directory.
//
// Run as root, each benchmark works in a network namespace of its own whose
// loopback carries multicast, so no announcement reaches the real network.
// SORV_NET_BENCH_SECONDS sets the length of the timed runs (default 5; the
// published jitter figures use 60).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/rt.h"
#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_sender.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

double runSeconds() {
  const char* s = std::getenv("SORV_NET_BENCH_SECONDS");
  return s ? std::max(1.0, std::atof(s)) : 5.0;
}

// Moves this thread (and the threads it starts) into a fresh namespace
// with a multicast loopback; nothing happens without the rights for it.
void privateNetwork() {
  static const bool done = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo") == 0;
  }();
  (void)done;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Stands in for the bus renders: every 512 frames of real time (48 kHz),
// one block to each sender, on a timer of absolute deadlines.
void renderFor(const std::vector<engine::netSender*>& senders, double seconds) {
  std::vector<float> block(2 * 512);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const auto blocks = static_cast<long>(seconds * 48000 / 512);
  base::RoleScope audio(base::ThreadRole::Audio);
  for (long k = 0; k < blocks; ++k) {
    for (auto* s : senders) s->push(block);
    next.tv_nsec += 512L * 1000000000L / 48000;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_DepartureJitter(benchmark::State& state) {
  privateNetwork();
  auto rx = engine::UdpSocket::open();
  if (!rx || !rx->bind({*engine::parseIPv4("127.0.0.1"), 0})) return state.SkipWithError("no socket");
  (void)engine::setSocketBuffer(rx->fd(), false, 4 << 20, "bench");
  const int on = 1;
  setsockopt(rx->fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  for (auto _ : state) {
    engine::SenderParams p;
    p.name = "Bench";
    p.addr = "127.0.0.1";
    p.port = rx->local().port;
    auto s = engine::startNetSender(p);
    if (!s) return state.SkipWithError(s.error().text.c_str());
    std::vector<double> arrivals;  // microseconds
    arrivals.reserve(static_cast<std::size_t>(runSeconds() * 1100));
    std::atomic<bool> stop{false};
    // Arrival times stamped by the kernel, so the reader's own scheduling
    // does not count.
    std::thread reader([&] {
      std::vector<std::uint8_t> b(2048);
      while (!stop) {
        pollfd pf{rx->fd(), POLLIN, 0};
        if (poll(&pf, 1, 100) != 1) continue;
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(timespec))];
        iovec io{b.data(), b.size()};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = ctl;
        m.msg_controllen = sizeof ctl;
        if (recvmsg(rx->fd(), &m, 0) < 0) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
          if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
          timespec ts{};
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          arrivals.push_back(1e6 * static_cast<double>(ts.tv_sec) + 1e-3 * static_cast<double>(ts.tv_nsec));
        }
      }
    });
    renderFor({s->get()}, runSeconds());
    std::this_thread::sleep_for(50ms);
    stop = true;
    reader.join();
    std::vector<double> dev;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      dev.push_back(std::abs(arrivals[i] - arrivals[i - 1] - 1000.0));
    state.counters["packets"] = static_cast<double>(arrivals.size());
    state.counters["p50_us"] = percentile(dev, 0.5);
    state.counters["p99_us"] = percentile(dev, 0.99);
    state.counters["max_us"] = percentile(dev, 1.0);
  }
}
BENCHMARK(BM_DepartureJitter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// CPU of the whole process (senders, their announcers and the stand-in
// render) per sending bus, as a share of one core.
void BM_SendCpuPerBus(benchmark::State& state) {
  privateNetwork();
  const auto buses = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<engine::netSender>> held;
    std::vector<engine::netSender*> senders;
    for (int b = 0; b < buses; ++b) {
      engine::SenderParams p;
      p.name = "Bench " + std::to_string(b);
      p.addr = "239.69.200." + std::to_string(b + 1);
      p.port = 5004;
      auto s = engine::startNetSender(p);
      if (!s) return state.SkipWithError(s.error().text.c_str());
      senders.push_back(s->get());
      held.push_back(std::move(*s));
    }
    const double cpu0 = cpuSeconds();
    renderFor(senders, runSeconds());
    const double cpu = cpuSeconds() - cpu0;
    std::int64_t sent = 0;
    for (auto* s : senders) sent += s->sent.load();
    state.counters["cpu_pct_per_bus"] = 100.0 * cpu / runSeconds() / buses;
    state.counters["packets_per_bus_s"] = static_cast<double>(sent) / runSeconds() / buses;
  }
}
BENCHMARK(BM_SendCpuPerBus)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From a sender's start until the directory lists its stream.
void BM_DiscoveryTime(benchmark::State& state) {
  privateNetwork();
  engine::netDirectory dir;
  dir.ensureStarted();
  std::this_thread::sleep_for(200ms);  // the listener has joined
  int round = 0;
  for (auto _ : state) {
    engine::SenderParams p;
    p.name = "Found " + std::to_string(round++);
    p.addr = "239.69.201.1";
    p.port = 5004;
    const auto t0 = steady::now();
    auto s = engine::startNetSender(p);
    if (!s) return state.SkipWithError(s.error().text.c_str());
    while (!dir.byName(p.name)) {
      if (steady::now() - t0 > 10s) return state.SkipWithError("stream never listed");
      std::this_thread::sleep_for(100us);
    }
    state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
  }
}
BENCHMARK(BM_DiscoveryTime)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
