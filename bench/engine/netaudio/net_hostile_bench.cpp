// Network audio under a hostile neighbour with many addresses on the link,
// measured over a longer attack than the tests run: what a subscription
// flood brings its sender (bytes sent to the flooding sockets, 7-byte
// requests in) and how soon a listed peer and an unlisted neighbour get
// their stream meanwhile; how soon a new computer's stream is listed while
// a crowd of addresses floods the stream directory, and what an
// announcement costs the directory meanwhile.
//
// Run as root (namespaces). SORV_NET_BENCH_SECONDS sets the length of each
// attack (default 12).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_proto.h"
#include "engine/netaudio/netaudio_sender.h"
#include "engine/netaudio/net_hostile.h"

namespace {

using namespace std::chrono_literals;
using namespace nethostile;
using testsupport::NetnsPair;

double attackSeconds() {
  const char* s = std::getenv("SORV_NET_BENCH_SECONDS");
  return s ? std::max(2.0, std::atof(s)) : 12.0;
}

double msSince(steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

// Waits up to `limit` for `f`; the milliseconds it took, or -1.
template <class F>
double msUntil(F f, std::chrono::milliseconds limit) {
  const auto t0 = steady::now();
  while (!f()) {
    if (steady::now() - t0 > limit) return -1;
    std::this_thread::sleep_for(5ms);
  }
  return msSince(t0);
}

Datagrams subscribe(std::size_t) { return {bytes(engine::kSubscribe)}; }

// A fresh namespace pair with the calling thread in side A; none (and the
// benchmark skipped) without the rights for it.
std::optional<NetnsPair> pairFor(benchmark::State& state) {
  auto ns = NetnsPair::make();
  if (!ns) state.SkipWithError("network namespaces need root");
  return ns;
}

// `hosts` addresses × `ports` sockets renew subscriptions every 0.5 s for
// the attack's length; after 1 s a listed peer (10.213.0.2) and a neighbour
// (10.213.0.3) subscribe as receivers do. Off-link: the flooding addresses
// sit behind a router.
void BM_SubscriptionFlood(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const int ports = static_cast<int>(state.range(1));
  const bool offLink = state.range(2) != 0;
  for (auto _ : state) {
    auto ns = pairFor(state);
    if (!ns) return;
    NetnsPair::Enter in(*ns, NetnsPair::A);
    const auto ips = offLink ? ns->addHosts(NetnsPair::B, "10.214.0.1", hosts, 32)
                             : ns->addHosts(NetnsPair::B, "10.213.0.100", hosts);
    if (offLink) (void)ns->ip(NetnsPair::A, "route add 10.214.0.0/24 via 10.213.0.2");
    (void)ns->addAddr(NetnsPair::B, "10.213.0.3/24");
    engine::SetNetPeers({"10.213.0.2"});
    FedSender snd;
    if (!snd.snd) {
      state.SkipWithError("the direct sender did not start");
      return;
    }
    const Endpoint to = snd.to;
    const auto t0 = steady::now();
    Flood flood(socketsOn(*ns, NetnsPair::B, ips, ports), subscribe, to, 500ms);
    std::this_thread::sleep_until(t0 + 1s);
    Flood peer(socketsOn(*ns, NetnsPair::B, {"10.213.0.2"}), subscribe, to, 1s);
    Flood neighbour(socketsOn(*ns, NetnsPair::B, {"10.213.0.3"}), subscribe, to, 1s);
    // Both wait for their first packet while the attack runs its course.
    const auto end = t0 + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(attackSeconds()));
    const auto joined = steady::now();
    double peerFirst = -1, neighbourFirst = -1;
    while (steady::now() < end) {
      if (peerFirst < 0 && peer.packetsBack() > 0) peerFirst = msSince(joined);
      if (neighbourFirst < 0 && neighbour.packetsBack() > 0) neighbourFirst = msSince(joined);
      std::this_thread::sleep_for(5ms);
    }
    state.counters["peer_first_ms"] = peerFirst;
    state.counters["neighbour_first_ms"] = neighbourFirst;
    const double secs = msSince(t0) / 1000;
    state.counters["attacker_MB"] = static_cast<double>(flood.bytesBack()) / 1e6;
    state.counters["attacker_MB_per_s"] = static_cast<double>(flood.bytesBack()) / 1e6 / secs;
    state.counters["attacker_sockets_served"] = flood.reached();
    state.counters["peer_packets"] = static_cast<double>(peer.packetsBack());
    state.counters["neighbour_packets"] = static_cast<double>(neighbour.packetsBack());
    state.counters["seconds"] = secs;
    engine::SetNetPeers({});
  }
}
BENCHMARK(BM_SubscriptionFlood)
    ->Args({20, 8, 0})
    ->Args({60, 8, 0})
    ->Args({20, 8, 1})
    ->ArgNames({"hosts", "ports", "offlink"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// `hosts` addresses announce `entries` streams each every second; once the
// directory is full, a new computer (10.213.0.3) announces its stream every
// 5 s as a sender does.
void BM_DirectoryFlood(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  const auto entries = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    auto ns = pairFor(state);
    if (!ns) return;
    NetnsPair::Enter in(*ns, NetnsPair::A);
    // More than a /24 holds: behind side B (routed).
    const auto ips = hosts > 200 ? ns->hosts(NetnsPair::B, hosts) : ns->addHosts(NetnsPair::B, "10.213.0.10", hosts);
    (void)ns->addAddr(NetnsPair::B, "10.213.0.3/24");
    engine::netDirectory dir;
    dir.ensureStarted();
    const Endpoint sap = at(std::string(engine::kSapGroup), engine::kSapPort);
    Flood flood(
        socketsOn(*ns, NetnsPair::B, ips),
        [&](std::size_t h) {
          Datagrams all;
          for (std::uint32_t s = 0; s < entries; ++s)
            all.push_back(sapAnnouncement("flood", ips[h], static_cast<std::uint32_t>(1000 + entries * h + s),
                                          "239.69.0.2", 5004));
          return all;
        },
        sap, 1s);
    state.counters["fill_ms"] = msUntil([&] { return dir.size() == engine::kMaxDirectoryEntries; }, 10s);
    Flood late(
        socketsOn(*ns, NetnsPair::B, {"10.213.0.3"}),
        [](std::size_t) { return Datagrams{sapAnnouncement("Late", "10.213.0.3", 2, "239.69.0.3", 5004)}; }, sap,
        5s);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(attackSeconds()));
    // Listed as the page sees it (a lookup by name would mark it awaited).
    state.counters["new_stream_listed_ms"] = msUntil(
        [&] {
          const auto l = dir.list();
          return std::any_of(l.begin(), l.end(), [](const auto& x) { return x.name == "Late"; });
        },
        left);
    state.counters["entries"] = static_cast<double>(dir.size());
  }
}
BENCHMARK(BM_DirectoryFlood)
    ->Args({60, 64})
    ->Args({240, 64})
    ->Args({800, 1})
    ->ArgNames({"hosts", "entries"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

// The listener's work per announcement while 60 addresses hold every place:
// of a new stream (a new stream key, as a flood sends them: the entry heard
// least recently gives way), or again of a listed one (as every sender does
// every 5 s).
void BM_DirectoryAnnouncementWhenFull(benchmark::State& state) {
  const bool renewal = state.range(0) != 0;
  auto ns = pairFor(state);
  if (!ns) return;
  NetnsPair::Enter in(*ns, NetnsPair::A);
  engine::netDirectory dir;
  dir.ensureStarted();
  struct Datagram {
    std::vector<std::uint8_t> bytes;
    Endpoint from;
    std::string key;
  };
  std::vector<Datagram> all;
  for (std::uint32_t s = 0; s < 256; ++s) {
    for (int h = 0; h < 60; ++h) {
      const std::string ip = fmt::format("10.213.1.{}", h);
      const std::uint32_t session = 1000 + 256 * static_cast<std::uint32_t>(h) + s;
      auto bytes = sapAnnouncement("flood", ip, session, "239.69.0.2", 5004);
      // The stream key as the directory makes it.
      std::string key = engine::parseSDP(engine::parseSAP(bytes)->sdp)->key;
      all.push_back({std::move(bytes), at(ip, engine::kSapPort), std::move(key)});
    }
  }
  for (const auto& d : all) dir.accept(d.bytes, d.from);
  if (renewal) {
    std::set<std::string> listed;
    for (const auto& e : dir.list()) listed.insert(e.key);
    std::erase_if(all, [&](const Datagram& d) { return !listed.contains(d.key); });
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& d = all[i++ % all.size()];
    dir.accept(d.bytes, d.from);
  }
  state.counters["entries"] = static_cast<double>(dir.size());
}
BENCHMARK(BM_DirectoryAnnouncementWhenFull)->Arg(0)->Arg(1)->ArgName("renewal");
