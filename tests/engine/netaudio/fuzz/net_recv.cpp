// The receive path on arbitrary datagram sequences: sender lock, sequence
// validation, reordering, concealment, resampling and the strip; and the
// peer-answer reader on every datagram. Input: records of [1 bit: from a
// second host, 15-bit length, 1-byte time step in ms, datagram].
#include <cstdlib>
#include <span>

#include "base/rt.h"
#include "engine/channel.h"
#include "engine/channel_ops.h"
#include "engine/engine.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_recv.h"

namespace {

struct Rig {
  std::unique_ptr<engine::Engine> e = engine::NewEngine(nullptr);
  engine::channel* ch = nullptr;
  Rig() {
    engine::ChannelConfig c;
    c.deviceId = "none";
    c.busAssignments = {0};
    ch = e->channels.at(*engine::AddChannel(*e, c)).get();
    e->busUp[0] = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  const std::span<const std::uint8_t> in(data, size);
  // The stream's format comes from the first byte, as a description gives it.
  const int rates[] = {8000, 44100, 48000, 96000, 192000};
  engine::netFormat f;
  if (!in.empty()) {
    f.rate = rates[in[0] % 5];
    f.chans = in[0] / 5 % 4 + 1;
    f.bits = in[0] & 0x80 ? 16 : 24;
  }
  engine::netRecvCore core(*rig.e, *rig.ch, f, 768);
  base::RoleScope audio(base::ThreadRole::Audio);  // the receive task's part
  std::int64_t now = 0;
  std::size_t at = in.empty() ? 0 : 1;
  while (at + 3 <= in.size()) {
    const std::size_t len = std::min<std::size_t>((in[at] & 0x7F) << 8 | in[at + 1], in.size() - at - 3);
    now += std::int64_t{in[at + 2]} * 1'000'000;
    const std::uint32_t from = in[at] & 0x80 ? 0x0200000A : 0x0100000A;  // 10.0.0.2 or 10.0.0.1
    const auto d = in.subspan(at + 3, len);
    at += 3 + len;
    core.datagram(d, from, now);
    core.expire(now);
    if (auto s = engine::peerAnswer(d, engine::Endpoint{})) {
      if (!s->viaPeer || !s->direct) std::abort();
    }
  }
  if (core.lost.load() < 0 || core.pkts.load() < 0) std::abort();
  return 0;
}
