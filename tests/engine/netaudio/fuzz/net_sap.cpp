// parseSAP (and the control datagram reader) on arbitrary datagrams; the
// SDP view must lie inside the packet.
#include "engine/netaudio/netaudio_proto.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  (void)engine::parseControl(in);
  const auto m = engine::parseSAP(in);
  if (!m) return 0;
  const auto* b = reinterpret_cast<const char*>(data);
  if (m->sdp.data() < b || m->sdp.data() + m->sdp.size() > b + size) std::abort();
  (void)engine::parseSDP(m->sdp);
  return 0;
}
