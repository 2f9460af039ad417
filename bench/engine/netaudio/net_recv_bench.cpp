// The network receiver's figures: CPU per received packet (and so per
// stream), the drift correction against a sender whose clock is off
// (simulated time over the real receive path and ring), the latency from a
// packet's arrival to the bus output on loopback, and the virtual clock's
// rate error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "../../../tests/engine/netaudio/net_rig.h"
#include "base/rt.h"
#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/netaudio/netaudio_recv.h"
#include "engine/ring.h"
#include "engine/virtual_clock.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSender = 0x0100007F;  // 127.0.0.1

// A channel feeding ring 0 of a running bus, with no device anywhere.
struct CoreRig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  engine::channel* ch = nullptr;
  explicit CoreRig(std::int64_t bufMs = 200) {
    engine::ChannelConfig c;
    c.deviceId = "none";
    c.busAssignments = {0};
    c.netBufMs = bufMs;
    ch = e->channels.at(*engine::AddChannel(*e, c)).get();
    // The ring as a network channel has it.
    c.netAddr = "127.0.0.1";
    ch->setRing(0, engine::newChanRing(e->sampleRate, c));
    e->busUp[0] = true;
  }
  engine::ringBuffer& ring() { return *ch->rings[0].load(); }
};

std::vector<std::uint8_t> packet(std::uint16_t seq, int frames, double& phase) {
  std::vector<float> s(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    s[2 * static_cast<std::size_t>(i)] = s[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(0.5 * std::sin(phase));
    phase += 2 * std::numbers::pi * 1000 / 48000;
  }
  std::vector<std::uint8_t> p(engine::rtpPacketSize(static_cast<std::size_t>(frames)));
  p.resize(engine::buildRTP(seq, seq * 48u, {1, 2, 3, 4}, s, p));
  return p;
}

void setSeq(std::vector<std::uint8_t>& p, std::uint16_t seq) {
  p[2] = static_cast<std::uint8_t>(seq >> 8);
  p[3] = static_cast<std::uint8_t>(seq);
}

// range(0): frames per packet (48 multicast, 240 direct); range(1): stream
// rate. One iteration is one packet through sequence check, decode,
// resampling, the strip and the ring, with the bus reading it.
void BM_NetRecvPacket(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  CoreRig rig;
  engine::netFormat f;
  f.rate = static_cast<int>(state.range(1));
  engine::netRecvCore core(*rig.e, *rig.ch, f, rig.ring().prefill());
  double phase = 0;
  auto p = packet(0, frames, phase);
  std::vector<float> out(2 * 4096);
  std::int64_t now = 0, k = 0;
  base::RoleScope audio(base::ThreadRole::Audio);  // the receive task's part
  for (auto _ : state) {
    setSeq(p, static_cast<std::uint16_t>(k));
    core.datagram(p, kSender, now);
    now += 1'000'000;
    if (++k % 8 == 0) rig.ring().ReadAdd(std::span<float>(out.data(), 2 * 8 * static_cast<std::size_t>(frames)), 1, 1);
  }
  // Share of one core that a stream arriving in real time takes, in percent.
  const double streamSeconds = static_cast<double>(state.iterations()) * frames / f.rate;
  state.counters["cpu_pct_per_stream"] =
      benchmark::Counter(streamSeconds / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NetRecvPacket)->Args({48, 48000})->Args({240, 48000})->Args({48, 44100})->Unit(benchmark::kMicrosecond);

// When a correction (ppm, sampled as it changes) last came within 2 ppm of
// the truth and stayed there; -1 while it is outside.
struct Settle {
  double truth;
  double at = -1;
  void see(double ppm, double seconds) {
    if (std::abs(ppm - truth) > 2) at = -1;
    else if (at < 0) at = seconds;
  }
};

// range(0): the sender's clock offset in ppm; range(1): simulated seconds.
// Packets of 48 frames arrive on the sender's clock; the bus reads 512
// frames per period on the engine's. Reported: the correction's error from
// the truth at the end, when it settled within 2 ppm, and the ring's
// underruns after the first minute.
void BM_NetRecvDrift(benchmark::State& state) {
  const double ppm = static_cast<double>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  for (auto _ : state) {
    CoreRig rig;
    engine::netRecvCore core(*rig.e, *rig.ch, engine::netFormat{}, rig.ring().prefill());
    base::RoleScope audio(base::ThreadRole::Audio);  // the receive task's part
    const double pktNs = 48 / (48000 * (1 + ppm * 1e-6)) * 1e9;
    const double readNs = 512 / 48000.0 * 1e9;
    std::vector<float> out(2 * 512);
    double phase = 0, nextPkt = 0, nextRead = 0;
    std::int64_t underrunsAtMinute = -1;
    std::uint16_t seq = 0;
    Settle settle{ppm};
    auto p = packet(0, 48, phase);
    while (nextPkt < seconds * 1e9) {
      if (nextPkt <= nextRead) {
        setSeq(p, seq++);
        core.datagram(p, kSender, static_cast<std::int64_t>(nextPkt));
        settle.see(static_cast<double>(core.corrPPM.load()) / 100, nextPkt / 1e9);
        nextPkt += pktNs;
      } else {
        std::fill(out.begin(), out.end(), 0.0f);
        rig.ring().ReadAdd(out, 1, 1);
        // The read happened at simulated time, not now.
        rig.ring().lastReadNs.store(static_cast<std::int64_t>(nextRead));
        nextRead += readNs;
        if (underrunsAtMinute < 0 && nextRead >= 60e9) underrunsAtMinute = rig.ring().Underruns.load();
      }
    }
    const double corrPpm = static_cast<double>(core.corrPPM.load()) / 100;
    state.counters["corr_ppm"] = corrPpm;
    state.counters["err_ppm"] = corrPpm - ppm;
    state.counters["settled_s"] = settle.at;
    state.counters["underruns_after_1min"] =
        static_cast<double>(rig.ring().Underruns.load() - std::max<std::int64_t>(underrunsAtMinute, 0));
  }
}
BENCHMARK(BM_NetRecvDrift)
    ->Args({500, 60})->Args({-500, 60})->Args({100, 60})->Args({-100, 60})
    ->Args({500, 600})->Args({-500, 600})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// The live case: our test sender on loopback with its clock off by range(0)
// ppm, a channel receiving it into a bus on its virtual clock, range(1)
// seconds of real time. Reported: the receiver's correction at the end, its
// error from the truth at 60 s and the largest from 60 s on, and when it
// settled within 2 ppm (sampled every 100 ms). The virtual clock and the
// sender both run on the monotonic clock, so the truth is the injected
// offset.
void BM_NetRecvDriftLive(benchmark::State& state) {
  const double ppm = static_cast<double>(state.range(0));
  for (auto _ : state) {
    netrig::Rig rig(1);
    const std::uint16_t port = netpeer::freePort();
    engine::ChannelConfig c;
    c.netAddr = "127.0.0.1";
    c.netPort = port;
    const auto id = rig.addNet(c);
    netrig::ToneSender tx("127.0.0.1", port, {.ppm = ppm});
    tx.start();
    Settle settle{ppm};
    const auto t0 = std::chrono::steady_clock::now();
    double corr = 0, at60 = 0, worst = 0;
    for (int k = 1; k <= state.range(1) * 10; ++k) {
      std::this_thread::sleep_until(t0 + k * 100ms);
      corr = rig.status(id)->ppm;
      settle.see(corr, k / 10.0);
      if (k == 600) at60 = corr - ppm;
      if (k >= 600) worst = std::max(worst, std::abs(corr - ppm));
    }
    tx.stop();
    const auto st = rig.status(id);
    state.counters["corr_ppm"] = corr;
    state.counters["err_ppm"] = corr - ppm;
    state.counters["err_at_60s_ppm"] = at60;
    state.counters["worst_from_60s_ppm"] = worst;
    state.counters["settled_s"] = settle.at;
    state.counters["lost"] = static_cast<double>(st->lost);
  }
}
BENCHMARK(BM_NetRecvDriftLive)
    ->Args({500, 90})->Args({-500, 90})->Args({100, 90})
    ->Iterations(1)->Unit(benchmark::kSecond);

// Latency on loopback, arrival to output: a pulse is sent after a second of
// silence; reported is the time from sending it to the bus render that
// carries it (the virtual clock renders each block as it falls due).
struct PulseTap : engine::BusTap {
  void Push(std::span<const float> s) noexcept override {
    if (seenAt.load() >= 0) return;
    for (std::size_t i = 0; i < s.size(); i += 2) {
      if (std::fabs(s[i]) > 0.25f) {
        seenAt.store(engine::monoNs() - static_cast<std::int64_t>(static_cast<double>((s.size() - i) / 2) * 1e9 / 48000));
        return;
      }
    }
  }
  std::atomic<std::int64_t> seenAt{-1};
};

void BM_NetRecvLatency(benchmark::State& state) {
  for (auto _ : state) {
    netrig::Rig rig(1);
    auto tap = std::make_shared<PulseTap>();
    engine::SetBusTap(*rig.e, 0, tap);
    const std::uint16_t port = netpeer::freePort();
    engine::ChannelConfig c;
    c.netAddr = "127.0.0.1";
    c.netPort = port;
    c.netBufMs = state.range(0);
    rig.addNet(c);
    auto tx = engine::UdpSocket::open();
    const auto to = *engine::parseEndpoint("127.0.0.1:" + std::to_string(port));
    std::vector<float> silence(96, 0.0f), pulse(96, 0.9f);
    std::vector<std::uint8_t> p(engine::rtpPacketSize(48));
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t sentAt = -1;
    for (std::uint16_t k = 0; k < 1500 && tap->seenAt.load() < 0; ++k) {
      std::this_thread::sleep_until(t0 + k * 1ms);
      const bool isPulse = k >= 1000 && k < 1010;
      const auto n = engine::buildRTP(k, k * 48u, {9, 9, 9, 9}, isPulse ? pulse : silence, p);
      if (isPulse && sentAt < 0) sentAt = engine::monoNs();
      (void)tx->sendTo(std::span<const std::uint8_t>(p.data(), n), to);
    }
    netrig::waitFor([&] { return tap->seenAt.load() >= 0; }, 2s);
    state.SetIterationTime(static_cast<double>(tap->seenAt.load() - sentAt) / 1e9);
    const auto st = rig.status(1);
    state.counters["ring_fill_ms"] = st ? st->bufferMs : -1;
  }
}
BENCHMARK(BM_NetRecvLatency)->Arg(50)->Arg(200)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// range(0): seconds of real time. The clock's frames against the frames due
// by the monotonic clock over the same span, in ppm.
void BM_VirtualClockRate(benchmark::State& state) {
  for (auto _ : state) {
    auto e = engine::NewEngine(nullptr);
    engine::SetNetEnabled(*e, true);
    engine::BusConfig b;
    b.index = 0;
    b.deviceId = "none";
    b.webOut = true;
    (void)engine::SetBus(*e, b);
    const auto* clock = e->buses[0]->vclock.get();
    netrig::waitFor([&] { return clock->rendered() > 0; }, 1s);
    const std::int64_t f0 = clock->rendered();
    const std::int64_t t0 = engine::monoNs();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    const std::int64_t f1 = clock->rendered();
    const std::int64_t t1 = engine::monoNs();
    const double due = static_cast<double>(t1 - t0) * 48000 / 1e9;
    // A render block (up to 1024 frames) may be pending at either end.
    state.counters["rate_err_ppm"] = (static_cast<double>(f1 - f0) - due) / due * 1e6;
    engine::SetNetEnabled(*e, false);
  }
}
BENCHMARK(BM_VirtualClockRate)->Arg(10)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
