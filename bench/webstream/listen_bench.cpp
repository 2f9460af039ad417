// Browser listening under load, on loopback with Debian's encoders:
//  - BM_PumpPerBus: CPU of one published bus's pump per 10 ms block with a
//    live and a radio listener (Opus + MP3); CPU share = time / 10 ms.
//  - BM_LiveListeners/N: N WebSocket listeners on one bus fed in real time
//    for SORV_BENCH_SECONDS (default 10): frames missed (sequence gaps),
//    bus -> listener latency (block pushed to frame received, median and
//    99th percentile) and resident memory per listener.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "../rss.h"
#include "webstream/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using clk = std::chrono::steady_clock;

// One loader for every benchmark in the process: the function-local statics build it and run
// LoadCodecs once, on the first call, whatever LoadCodecs answered.
webstream::CodecLoader& codecs() {
  static webstream::CodecLoader c([] { return clk::now(); }, true);
  static const auto loaded = c.LoadCodecs();
  (void)loaded;
  return c;
}

// A listener that takes every buffer and never closes, so the pump's encode and send cost is
// measured without any socket; DoNotOptimize keeps the encoded bytes from being discarded.
struct NullListener : webstream::listener {
  bool send(std::string b) override {
    benchmark::DoNotOptimize(b.data());
    return true;
  }
  bool open() const override { return true; }
  void close() override {}
};

// Interleaved stereo with the same 1 kHz sine at 0.25 on both channels. The phase is carried by
// reference so consecutive blocks join without a jump; each frame adds 2π·1000/48000 ≈ 0.131 rad,
// and 480 frames make 10 ms at 48 kHz.
std::vector<float> tone(int frames, double& phase) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    v[2 * i] = v[2 * i + 1] = 0.25f * static_cast<float>(std::sin(phase));
    phase += 2 * M_PI * 1000 / 48000;
  }
  return v;
}

// Each iteration pushes one block and pumps once, so one iteration costs one block's encoding and
// sending for both listeners.
void BM_PumpPerBus(benchmark::State& state) {
  webstream::Bus bus(0, codecs());
  bus.addLive(std::make_shared<NullListener>());
  bus.addRadio(std::make_shared<NullListener>());
  double phase = 0;
  const auto block = tone(480, phase);
  for (auto _ : state) {
    bus.Push(block);
    bus.pumpOnce();
  }
  // Time per block as a share of the block's 10 ms.
  state.counters["cpu_share_%"] = benchmark::Counter(static_cast<double>(state.iterations()) / 10000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The share counter is 10000 × seconds per iteration once rate and invert are applied, so 50 µs
// per block reads 0.5 %.
BENCHMARK(BM_PumpPerBus)->Unit(benchmark::kMicrosecond);

// Binding port 0 on loopback lets the kernel choose a free port, which getsockname reads back
// before the socket is closed.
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

// atof answers 0 for text that is not a number, which gives a run of zero blocks.
double seconds() {
  const char* s = std::getenv("SORV_BENCH_SECONDS");
  return s ? std::atof(s) : 10;
}

void BM_LiveListeners(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    webstream::ServerLimits lim;
    lim.address = "127.0.0.1";
    lim.maxPerAddress = lim.maxConnections;  // every listener comes from one address here
    webstream::Server srv(codecs(), lim);
    const int port = freePort();
    srv.Configure(port, "");
    auto bus = srv.EnsureBus(0, "bench");
    // Push times by sequence number: frame s encodes the s-th block pushed
    // while listeners are present.
    std::vector<clk::time_point> pushed(200000);
    std::atomic<std::uint32_t> pushes{0};
    // Clients and server live in this process, so the difference around connecting counts both
    // ends of each connection.
    const long rssBefore = rssKiB();
    net::io_context io;  // outlives the clients
    std::vector<std::unique_ptr<beast::websocket::stream<tcp::socket>>> clients;
    for (int i = 0; i < n; ++i) {
      auto ws = std::make_unique<beast::websocket::stream<tcp::socket>>(io);
      tcp::resolver r(io);
      net::connect(ws->next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
      ws->handshake("127.0.0.1", "/b/1/live");
      clients.push_back(std::move(ws));
    }
    while (bus->counts().first < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long rssAfter = rssKiB();
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<double> lat;
    std::atomic<long> missed{0}, frames{0};
    std::vector<std::jthread> readers;
    // A frame's sequence minus base is its block's index: with base 40, frame 43 carries the third
    // block pushed, timed in pushed[3].
    const std::uint32_t base = bus->seq();
    for (auto& c : clients) {
      // Each client reads on its own thread and keeps its latencies locally, merging them under mu
      // once when it stops.
      readers.emplace_back([&, ws = c.get()] {
        std::uint32_t last = 0;
        beast::flat_buffer b;
        std::vector<double> mine;
        boost::system::error_code ec;
        while (!stop) {
          ws->read(b, ec);
          if (ec) break;
          const auto now = clk::now();
          std::string m = beast::buffers_to_string(b.data());
          b.consume(b.size());
          std::uint32_t s;
          std::memcpy(&s, m.data() + 1, 4);
          // The first frame only sets last; after frame 10, frame 13 adds 2 missed.
          if (last && s != last + 1) missed += s - last - 1;
          last = s;
          ++frames;
          const std::uint32_t k = s - base;
          // Only indices already counted in pushes are read, so pushed[k] holds a written time.
          if (k >= 1 && k <= pushes.load() && k < pushed.size()) {
            mine.push_back(std::chrono::duration<double, std::milli>(now - pushed[k]).count());
          }
        }
        std::lock_guard l(mu);
        lat.insert(lat.end(), mine.begin(), mine.end());
      });
    }
    // Real-time feed in 10 ms blocks.
    double phase = 0;
    // next advances by a fixed 10 ms from the start, so lateness in one sleep does not shift later
    // blocks.
    auto next = clk::now();
    const int blocks = static_cast<int>(seconds() * 100);
    for (int i = 0; i < blocks; ++i) {
      const auto block = tone(480, phase);
      // The time is stored before the count is raised, so a reader that sees the count also sees
      // its time.
      pushed[pushes.load() + 1] = clk::now();
      pushes.fetch_add(1);
      bus->Push(block);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    // The 200 ms let the last frames reach the readers before stop is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    srv.RemoveBus(0);
    // Clearing joins each reader, which sees stop only after its current read returns.
    readers.clear();
    // With 1000 latencies the p50 and p99 are indices 500 and 990; -1 marks a run without any.
    std::sort(lat.begin(), lat.end());
    state.counters["listeners"] = n;
    state.counters["frames_per_listener"] = static_cast<double>(frames) / n;
    state.counters["missed_frames"] = static_cast<double>(missed);
    state.counters["latency_ms_p50"] = lat.empty() ? -1 : lat[lat.size() / 2];
    state.counters["latency_ms_p99"] = lat.empty() ? -1 : lat[lat.size() * 99 / 100];
    state.counters["rss_KiB_per_listener"] = static_cast<double>(rssAfter - rssBefore) / n;
  }
}
// One timed run each with 1 and 50 listeners, reported in seconds.
BENCHMARK(BM_LiveListeners)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
