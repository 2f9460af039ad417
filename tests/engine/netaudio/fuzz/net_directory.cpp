// The stream directory and a direct stream's subscriber table fed arbitrary
// datagrams from arbitrary sources: neither grows beyond its bound and the
// directory's listing stays sorted. Each input is a sequence of records:
// one byte of kind and source, one byte of length, then the datagram.
#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "engine/netaudio/netaudio_directory.h"
#include "engine/netaudio/netaudio_subscriptions.h"

namespace {

engine::netDirectory* dir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A network namespace of its own when allowed: the listener the directory
  // starts then hears nothing from the machine's network.
  (void)unshare(CLONE_NEWNET);
  dir = new engine::netDirectory();
  dir->ensureStarted();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The private sources below (10.0.0.x) are on this "host's" network.
  engine::subscriptions subs([] { return std::vector<engine::ipNet>{{htonl(0x0A000000u), htonl(0xFF000000u)}}; });
  std::chrono::steady_clock::time_point now{};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t head = data[at];
    const std::size_t len = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::span<const std::uint8_t> d(data + at + 2, len);
    at += 2 + len;
    const in_addr ip{htonl((head & 0x80 ? 0x0A000000u : 0xCB007100u) | (head & 0x0F))};
    const engine::Endpoint from{ip, static_cast<std::uint16_t>(5000 + (head & 0x30))};
    now += std::chrono::milliseconds(head & 0x40 ? 700 : 3);
    if (head & 0x01) {
      dir->accept(d, from);
    } else {
      (void)subs.onDatagram(d, from, now);
    }
  }
  if (subs.live(now) > engine::kMaxSubscribers || subs.trackedSources() > engine::kMaxRateSources)
    std::abort();
  if (dir->size() > engine::kMaxDirectoryEntries) std::abort();
  const auto l = dir->list();
  if (!std::is_sorted(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.name < b.name; }))
    std::abort();
  return 0;
}
