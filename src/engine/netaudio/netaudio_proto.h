// Wire formats of network audio: RTP packets of 16/24-bit linear PCM, the SDP
// description of a stream, its SAP announcement and the 7-byte control
// datagrams, plus engine::NetStream, the record a parsed description becomes.
//
// Thread contract: pure functions and plain records, callable from any thread.
// Everything that reads network bytes works on views and trusts no length or
// value from the packet; a packet that breaks a rule is simply "not ok" and
// the caller drops it silently. The RTP functions (parseRTP, buildRTP,
// decodePayload, encodeSample) are noexcept and allocation-free, so receive
// and send tasks may call them per packet.
#pragma once

#include <nlohmann/json.hpp>

#include "base/json_fields.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Fixed numbers of the protocol (IPv4/UDP only).
inline constexpr std::string_view kSapGroup = "239.255.255.255";
inline constexpr int kSapPort = 9875;
inline constexpr std::string_view kSapGroupAddr = "239.255.255.255:9875";
inline constexpr int kDefaultStreamPort = 5004;
inline constexpr int kDirectBasePort = 5010;  // + bus index
inline constexpr int kPeerPortFirst = 5010;
inline constexpr int kPeerPortLast = 5025;
inline constexpr int kRtpPayloadType = 96;
inline constexpr int kMulticastFrames = 48;
inline constexpr int kDirectFrames = 240;
inline constexpr int kSentChannels = 2;
inline constexpr std::size_t kMaxDatagram = 9000;
inline constexpr std::size_t kRtpHeaderSize = 12;

// Values a description may carry; anything outside is not a usable stream.
inline constexpr int kMinStreamRate = 8000;
inline constexpr int kMaxStreamRate = 192000;
inline constexpr int kMaxStreamChans = 64;

// ---- RTP -------------------------------------------------------------------

struct RtpPacket {
  std::uint8_t payloadType = 0;
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const std::uint8_t> payload;  // view into the parsed packet
};

// Any payload type, SSRC and marker; CSRCs, extension and padding honoured.
// nullopt: shorter than a header, not version 2, extension or padding running
// past the end, or nothing after the header. Padding may leave the payload
// empty (such a packet carries no audio; receivers ignore it).
std::optional<RtpPacket> parseRTP(std::span<const std::uint8_t> packet) noexcept;

// Bytes of a sent packet carrying `frames` stereo L24 frames.
constexpr std::size_t rtpPacketSize(std::size_t frames) {
  return kRtpHeaderSize + 3 * kSentChannels * frames;
}

// Writes one packet as the sender sends it (0x80, payload type 96, no CSRC,
// extension or padding; SSRC bytes written as drawn) with `interleaved`
// stereo samples as L24. Returns the packet size, or 0 when `out` is too
// small or the sample count is odd.
std::size_t buildRTP(std::uint16_t seq, std::uint32_t timestamp,
                     std::array<std::uint8_t, 4> ssrc, std::span<const float> interleaved,
                     std::span<std::uint8_t> out) noexcept;

// One sample as 24-bit big-endian: clamped to [-1, 1], times 2^23 - 1,
// truncated toward zero (-1.0 -> 80 00 01). Non-finite values are sent as 0.
void encodeSample(float x, std::uint8_t* out3) noexcept;

// Decodes as many whole frames of `payload` as fit into `stereoOut`
// (interleaved left/right): `bits` 16 or anything else as 24; one channel is
// fed to both sides, channels beyond the second are skipped. Returns frames
// written; 0 for a channel count below 1.
std::size_t decodePayload(std::span<const std::uint8_t> payload, int bits, int chans,
                          std::span<float> stereoOut) noexcept;

// ---- engine::NetStream and SDP --------------------------------------------

// One stream described by SDP. JSON keys in field order: name, addr, port,
// rate, chans, bits, origin, tool, local, direct, manual; the fields after
// `manual` are not serialised.
struct NetStream {
  std::string name;
  std::string addr;
  int port = 0;
  int rate = 0;
  int chans = 0;
  int bits = 0;
  std::string origin;
  std::string tool;
  bool local = false;
  bool direct = false;
  bool manual = false;

  // Tells one announced stream from another: session id + "@" + origin, and
  // where it is sent (some senders write one origin line for every stream:
  // ffmpeg's is "o=- 0 0 IN IP4 127.0.0.1").
  std::string key;
  std::chrono::steady_clock::time_point seen{};
  bool viaPeer = false;
  std::string peerHost;
  // The address the announcement came from (for a peer's answer, the
  // answering socket's), as the directory stored it.
  std::string from;
};

template <base::JsonValue J>
void to_json(J& j, const NetStream& s);
// Missing or null keys read as zero/empty.
template <base::JsonValue J>
void from_json(const J& j, NetStream& s);

struct SdpParams {
  std::string_view name;      // stream name (line breaks become spaces)
  std::string_view origin;    // this host's address on the announcement socket
  std::string_view addr;      // stream address
  int port = 0;
  int rate = 0;
  int chans = kSentChannels;
  std::uint32_t sessionId = 0;
  int framesPerPacket = kMulticastFrames;
  bool direct = false;
};

// The description as announced, CR LF line ends.
std::string buildSDP(const SdpParams& p);

// nullopt unless the description names a stream (non-empty name and address,
// port 1..65535, 16 or 24 bits, rate 8000..192000, 1..64 channels). Text
// fields are made valid UTF-8 so the record can always be written as JSON.
std::optional<NetStream> parseSDP(std::string_view sdp);

// ---- SAP ------------------------------------------------------------------

// Announcement (or deletion) of `sdp`; the origin is written as 0.0.0.0 when
// it is not an IPv4 address.
std::vector<std::uint8_t> buildSAP(std::string_view origin, std::uint16_t msgIdHash,
                                   std::string_view sdp, bool deletion);

struct SapMessage {
  std::string_view sdp;  // view into the parsed packet
  bool deletion = false;
};

// nullopt: not SAP version 1, encrypted, no payload, or a payload that is
// neither plain SDP nor a type text ended by a zero byte.
std::optional<SapMessage> parseSAP(std::span<const std::uint8_t> packet) noexcept;

// ---- control datagrams ----------------------------------------------------

enum class Control : std::uint8_t { None, Subscribe, Bye, SdpQuery };

inline constexpr std::string_view kSubscribe = "SOVSUB1";
inline constexpr std::string_view kBye = "SOVBYE1";
inline constexpr std::string_view kSdpQuery = "SOVSDP1";

// Exactly one of the three 7-byte texts, or None.
Control parseControl(std::span<const std::uint8_t> datagram) noexcept;

}  // namespace engine
