// Bridge round trip of a no-op call at 100 calls/s: through the dispatch
// table alone (a task per call) and through the test transport's WebSocket
// as the page uses it. Counters p50_us / p99_us are per-call latencies.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/bridge/dispatch.h"
#include "support/test_transport.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using clk = std::chrono::steady_clock;
using nlohmann::json;

// A fixed 10 ms schedule: `next` advances by kPeriod each pass, so a call longer than 10 ms makes
// the following sleeps return at once until the loop is back on schedule.
constexpr auto kPeriod = std::chrono::milliseconds(10);  // 100 calls/s

void noop(app::Dispatch& d) {
  d.Add("Noop", [](const json&) -> app::CallResult { return nlohmann::ordered_json(); });
}

// Paces the loop at 100 calls/s, times each call and reports percentiles.
template <class F>
void paced(benchmark::State& state, F call) {
  std::vector<double> us;
  auto next = clk::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    next += kPeriod;
    const auto t0 = clk::now();
    call();
    const std::chrono::duration<double> dt = clk::now() - t0;
    // With UseManualTime only the call itself counts as iteration time, not the sleep before it.
    state.SetIterationTime(dt.count());
    us.push_back(dt.count() * 1e6);
  }
  std::sort(us.begin(), us.end());
  // Index is p times the sample count, clamped to the last one: with 1000 calls p50 reads element
  // 500 and p99 element 990 of the sorted list.
  auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * us.size()))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = us.back();
}

void BM_DispatchCall(benchmark::State& state) {
  app::Dispatch d;
  noop(d);
  paced(state, [&] {
    std::promise<void> done;
    // The completion callback fulfils the promise and the wait blocks until it has, so each sample
    // covers queueing, running and answering the task.
    d.Call("Noop", json::array(), [&](app::CallResult) { done.set_value(); });
    done.get_future().wait();
  });
}
BENCHMARK(BM_DispatchCall)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_TestTransportRoundTrip(benchmark::State& state) {
  app::Dispatch d;
  noop(d);
  auto t = app::TestTransport::Start(d);
  if (!t.ok()) return state.SkipWithError(t.error().text.c_str());
  auto transport = std::move(t).value();
  net::io_context io;
  ws::stream<net::ip::tcp::socket> w(io);
  w.next_layer().connect({net::ip::make_address("127.0.0.1"), transport->port()});
  // Disabling Nagle's algorithm sends each small frame at once instead of holding it back, which
  // would inflate the round trip.
  w.next_layer().set_option(net::ip::tcp::no_delay(true));
  w.handshake("127.0.0.1:" + std::to_string(transport->port()), "/bridge?token=" + transport->token());
  w.text(true);
  beast::flat_buffer b;
  int id = 0;
  paced(state, [&] {
    // One write and one read per call: the timing treats the next incoming frame as this request's
    // reply.
    w.write(net::buffer(json{{"id", ++id}, {"method", "Noop"}, {"args", json::array()}}.dump()));
    // Reading appends to the buffer, so it is emptied first to keep it from growing across 1000
    // calls.
    b.clear();
    w.read(b);
  });
}
BENCHMARK(BM_TestTransportRoundTrip)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
