/*
 * Encodes and decodes the wire formats of network audio on the bytes handed in: RTP headers with
 * L16/L24 payloads, SDP text, SAP headers and the fixed control texts. Parsers check each length
 * before reading and return nullopt on anything malformed. parseSDP rebuilds its text fields as
 * valid UTF-8 before they reach a NetStream. A description from buildSDP is wrapped by buildSAP
 * for sending. A received one is unwrapped by parseSAP and then read by parseSDP. The private
 * helpers split and number turn SDP fields into views and integers without allocating.
 */
#include "engine/netaudio/netaudio_proto.h"

#include "base/ascii.h"
#include "base/json_fields.h"
#include "base/number.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

// Network byte order: bytes 0x12 0x34 give 0x1234.
std::uint16_t be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

constexpr std::string_view kWhite = " \t\r\n\v\f";

// Fields separated by runs of white space; `n` counts all of them, the first
// eight are kept (only the first six are ever read).
struct Fields {
  std::array<std::string_view, 8> f{};
  std::size_t n = 0;
};

Fields split(std::string_view s) {
  Fields out;
  std::size_t i = 0;
  while (true) {
    i = s.find_first_not_of(kWhite, i);
    if (i == std::string_view::npos) break;
    const auto e = std::min(s.find_first_of(kWhite, i), s.size());
    if (out.n < out.f.size()) out.f[out.n] = s.substr(i, e - i);
    ++out.n;
    i = e;
  }
  return out;
}

// A decimal integer filling the whole text, or 0 (also on overflow).
int number(std::string_view s) { return base::parseNumber<int>(s).value_or(0); }

// The text with every byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD, so a foreign name can always be written as JSON.
std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Length from the lead byte: 0xC0, 0xC1 and 0xF5..0xFF never lead, so they are replaced.
    std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4   ? 4
                                                          : 0;
    if (n > 1) {
      // The second byte's range rules out overlong forms (after E0, F0), surrogates (after ED) and
      // code points above U+10FFFF (after F4).
      const auto lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      const auto hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      // A sequence cut off by the end of the text is treated as invalid.
      if (i + n > s.size()) n = 0;
      for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) n = 0;
      }
    }
    // Only the lead byte is replaced; scanning resumes at the next byte, so "caf\xE9" becomes
    // "caf" plus U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

// ---- RTP -------------------------------------------------------------------

std::optional<RtpPacket> parseRTP(std::span<const std::uint8_t> b) noexcept {
  // Top two bits of the first byte are the version, which must be 2.
  if (b.size() < kRtpHeaderSize || (b[0] >> 6) != 2) return std::nullopt;
  RtpPacket p;
  p.payloadType = b[1] & 0x7F;
  p.seq = be16(&b[2]);
  p.timestamp = be32(&b[4]);
  p.ssrc = be32(&b[8]);
  // The low four bits count 4-byte CSRC entries: first byte 0x92 has CC 2, so the header is 12 + 8
  // = 20 bytes.
  std::size_t hdr = kRtpHeaderSize + 4 * std::size_t{b[0] & 0x0Fu};
  if (b[0] & 0x10) {
    if (b.size() < hdr + 4) return std::nullopt;
    // The extension header is 4 bytes; its length at offset 2 counts further 32-bit words.
    hdr += 4 + 4 * std::size_t{be16(&b[hdr + 2])};
  }
  if (b.size() <= hdr) return std::nullopt;
  auto payload = b.subspan(hdr);
  if (b[0] & 0x20) {
    // The last byte holds the padding length, itself included.
    const std::size_t pad = b.back();
    // Padding may take the whole payload (a packet with no audio).
    if (pad > payload.size()) return std::nullopt;
    payload = payload.first(payload.size() - pad);
  }
  p.payload = payload;
  return p;
}

void encodeSample(float x, std::uint8_t* out3) noexcept {
  if (!std::isfinite(x)) x = 0;  // also keeps the conversion below defined
  if (x > 1) x = 1;
  else if (x < -1) x = -1;
  // Scaling by 2^23 - 1 keeps +1.0 in range: 0.5 gives 4194303, bytes 3F FF FF.
  const auto v = static_cast<std::int32_t>(x * 8388607.0f);
  out3[0] = static_cast<std::uint8_t>(v >> 16);
  out3[1] = static_cast<std::uint8_t>(v >> 8);
  out3[2] = static_cast<std::uint8_t>(v);
}

std::size_t buildRTP(std::uint16_t seq, std::uint32_t timestamp,
                     std::array<std::uint8_t, 4> ssrc, std::span<const float> interleaved,
                     std::span<std::uint8_t> out) noexcept {
  // Example: 48 stereo frames are 96 samples, so 12 + 288 = 300 bytes.
  const std::size_t n = kRtpHeaderSize + 3 * interleaved.size();
  if (interleaved.size() % kSentChannels != 0 || out.size() < n) return 0;
  std::uint8_t* o = out.data();
  // Version 2, no padding, extension or CSRC; the second byte is payload type 96 with the marker
  // bit clear.
  o[0] = 0x80;
  o[1] = kRtpPayloadType;
  o[2] = static_cast<std::uint8_t>(seq >> 8);
  o[3] = static_cast<std::uint8_t>(seq);
  o[4] = static_cast<std::uint8_t>(timestamp >> 24);
  o[5] = static_cast<std::uint8_t>(timestamp >> 16);
  o[6] = static_cast<std::uint8_t>(timestamp >> 8);
  o[7] = static_cast<std::uint8_t>(timestamp);
  std::memcpy(o + 8, ssrc.data(), 4);
  o += kRtpHeaderSize;
  for (const float x : interleaved) {
    encodeSample(x, o);
    o += 3;
  }
  return n;
}

std::size_t decodePayload(std::span<const std::uint8_t> payload, int bits, int chans,
                          std::span<float> stereoOut) noexcept {
  if (chans < 1) return 0;
  const std::size_t bps = bits == 16 ? 2 : 3;
  const std::size_t frameSize = bps * static_cast<std::size_t>(chans);
  // Example: 24-bit 8-channel payload of 1440 bytes has 24-byte frames, so 60 frames if
  // `stereoOut` holds 120 floats.
  const std::size_t frames = std::min(payload.size() / frameSize, stereoOut.size() / 2);
  const auto sample = [&](const std::uint8_t* p) {
    if (bps == 2) return static_cast<float>(static_cast<std::int16_t>(be16(p))) * (1.0f / 32768.0f);
    std::int32_t v = (p[0] << 16) | (p[1] << 8) | p[2];
    // Sign-extends the 24-bit value: FF FF FF becomes -1.
    if (v & 0x800000) v -= 0x1000000;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
  };
  const std::uint8_t* p = payload.data();
  for (std::size_t f = 0; f < frames; ++f, p += frameSize) {
    const float l = sample(p);
    stereoOut[2 * f] = l;
    stereoOut[2 * f + 1] = chans >= 2 ? sample(p + bps) : l;
  }
  return frames;
}

// ---- engine::NetStream ------------------------------------------------------

template <base::JsonValue J>
void to_json(J& j, const NetStream& s) {
  // Key order follows field order; key, seen, viaPeer, peerHost and from are never written.
  j = J{{"name", s.name},   {"addr", s.addr},     {"port", s.port},
                             {"rate", s.rate},   {"chans", s.chans},   {"bits", s.bits},
                             {"origin", s.origin}, {"tool", s.tool},   {"local", s.local},
                             {"direct", s.direct}, {"manual", s.manual}};
}

template <base::JsonValue J>
void from_json(const J& j, NetStream& s) {
  const auto& o = base::recordObject(j);
  base::readField(o, "name", s.name);
  base::readField(o, "addr", s.addr);
  base::readField(o, "port", s.port);
  base::readField(o, "rate", s.rate);
  base::readField(o, "chans", s.chans);
  base::readField(o, "bits", s.bits);
  base::readField(o, "origin", s.origin);
  base::readField(o, "tool", s.tool);
  base::readField(o, "local", s.local);
  base::readField(o, "direct", s.direct);
  base::readField(o, "manual", s.manual);
}

// Explicit instantiations for both JSON types, since the template bodies live only in this file.
template void to_json(nlohmann::json&, const NetStream&);
template void to_json(nlohmann::ordered_json&, const NetStream&);
template void from_json(const nlohmann::json&, NetStream&);
template void from_json(const nlohmann::ordered_json&, NetStream&);

// ---- SDP ------------------------------------------------------------------

std::string buildSDP(const SdpParams& p) {
  std::string name(p.name);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  // ptime in plain decimal with the fewest digits that read back the same.
  char ptime[64];
  // Shortest fixed decimal: 48 frames at 48000 Hz give "1", 240 give "5".
  const auto r = std::to_chars(ptime, ptime + sizeof ptime,
                               static_cast<double>(p.framesPerPacket) * 1000.0 / p.rate,
                               std::chars_format::fixed);
  // A multicast address gets the "/32" suffix on its connection line; a direct stream has none and
  // gets its own attribute line below.
  std::string s = fmt::format(
      "v=0\r\no=- {} 0 IN IP4 {}\r\ns={}\r\nc=IN IP4 {}{}\r\nt=0 0\r\na=tool:Sorvane X\r\n"
      "m=audio {} RTP/AVP {}\r\na=rtpmap:{} L24/{}/{}\r\na=ptime:{}\r\na=recvonly\r\n"
      "a=ts-refclk:local\r\na=mediaclk:direct=0\r\n",
      p.sessionId, p.origin, name, p.addr, p.direct ? "" : "/32", p.port, kRtpPayloadType,
      kRtpPayloadType, p.rate, p.chans, std::string_view(ptime, r.ptr - ptime));
  if (p.direct) s += "a=x-sov-direct:1\r\n";
  return s;
}

// Reads line by line, accepting LF or CR LF ends; later lines of the same kind override earlier
// ones, except the connection address, where the first valid IPv4 one wins.
std::optional<NetStream> parseSDP(std::string_view sdp) {
  NetStream s;
  std::string_view session, name, addr, origin, tool;
  int expectedPt = -1;
  while (!sdp.empty()) {
    const auto nl = std::min(sdp.find('\n'), sdp.size());
    std::string_view line = sdp.substr(0, nl);
    sdp.remove_prefix(std::min(nl + 1, sdp.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const auto rest = [&line](std::string_view prefix) {
      return line.starts_with(prefix) ? std::optional(line.substr(prefix.size())) : std::nullopt;
    };
    if (const auto o = rest("o=")) {
      // The origin line needs six fields: the second is the session id, the sixth the address.
      if (const auto f = split(*o); f.n >= 6) {
        session = f.f[1];
        origin = f.f[5];
      }
    } else if (const auto n = rest("s=")) {
      name = base::trimAscii(*n);
    } else if (const auto c = rest("c=IN IP4 ")) {
      // Only an IPv4 address counts (streams are received over IPv4 only);
      // anything else would become a socket's destination. Other lines,
      // IPv6 ones among them, are passed over for a later IPv4 one.
      const auto a = base::trimAscii(*c);
      const auto text = std::string(a.substr(0, a.find('/')));
      in_addr buf{};
      if (addr.empty() && inet_pton(AF_INET, text.c_str(), &buf) == 1) addr = a.substr(0, a.find('/'));
    } else if (line.starts_with("m=audio ")) {
      // After "m=" the fields are media, port, protocol and the first payload type, which alone is
      // matched against rtpmap lines.
      if (const auto f = split(line.substr(2)); f.n >= 4) {
        s.port = number(f.f[1]);
        expectedPt = number(f.f[3]);
      }
    } else if (const auto m = rest("a=rtpmap:")) {
      const auto f = split(*m);
      // A rtpmap line before the media line, or for another payload type, is skipped.
      if (f.n != 2 || expectedPt < 0 || f.f[0] != std::to_string(expectedPt)) continue;
      // Encoding/rate/channels: "L24/48000/2" gives 24 bits, 48000 Hz, 2 channels; a missing
      // channel part means 1.
      std::array<std::string_view, 3> part{};
      std::size_t parts = 0;
      for (std::string_view enc = f.f[1]; parts < part.size();) {
        const auto slash = enc.find('/');
        part[parts++] = enc.substr(0, slash);
        if (slash == std::string_view::npos) break;
        enc.remove_prefix(slash + 1);
      }
      std::string upper(part[0]);
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      // Any other encoding leaves bits at 0, which makes the stream unusable below.
      if (upper == "L16") s.bits = 16;
      else if (upper == "L24") s.bits = 24;
      if (parts >= 2) s.rate = number(part[1]);
      s.chans = parts >= 3 ? number(part[2]) : 1;
    } else if (const auto t = rest("a=tool:")) {
      tool = base::trimAscii(*t);
    } else if (line.starts_with("a=x-sov-direct:")) {
      s.direct = true;
    }
  }
  s.name = validUtf8(name);
  s.addr = validUtf8(addr);
  s.origin = validUtf8(origin);
  s.tool = validUtf8(tool);
  s.key = validUtf8(session) + "@" + s.origin + " " + s.addr + ":" + std::to_string(s.port);
  const bool usable = !s.name.empty() && !s.addr.empty() && s.port > 0 && s.port <= 65535 &&
                      (s.bits == 16 || s.bits == 24) && s.rate >= kMinStreamRate &&
                      s.rate <= kMaxStreamRate && s.chans >= 1 && s.chans <= kMaxStreamChans;
  if (!usable) return std::nullopt;
  return s;
}

// ---- SAP ------------------------------------------------------------------

namespace {
constexpr std::string_view kSdpType = "application/sdp";
}

std::vector<std::uint8_t> buildSAP(std::string_view origin, std::uint16_t msgIdHash,
                                   std::string_view sdp, bool deletion) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + kSdpType.size() + 1 + sdp.size());
  // 0x20 is SAP version 1 with an IPv4 origin, unencrypted; 0x24 also sets the deletion bit. The
  // second byte, authentication length, is 0.
  out.push_back(deletion ? 0x24 : 0x20);
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(msgIdHash >> 8));
  out.push_back(static_cast<std::uint8_t>(msgIdHash));
  in_addr a{};
  if (inet_pton(AF_INET, std::string(origin).c_str(), &a) != 1) a.s_addr = 0;
  const auto* ab = reinterpret_cast<const std::uint8_t*>(&a.s_addr);  // network order
  out.insert(out.end(), ab, ab + 4);
  out.insert(out.end(), kSdpType.begin(), kSdpType.end());
  out.push_back(0);
  out.insert(out.end(), sdp.begin(), sdp.end());
  return out;
}

std::optional<SapMessage> parseSAP(std::span<const std::uint8_t> b) noexcept {
  // Rejects a version other than 1 and the encrypted flag (0x02).
  if (b.size() < 8 || (b[0] >> 5) != 1 || (b[0] & 0x02)) return std::nullopt;
  // Skips the authentication data (length in 32-bit words) and, when the address-type bit says
  // IPv6, 12 more origin bytes.
  const std::size_t hdr = 8 + 4 * std::size_t{b[1]} + ((b[0] & 0x10) ? 12 : 0);
  if (b.size() <= hdr) return std::nullopt;
  const std::string_view payload(reinterpret_cast<const char*>(b.data()) + hdr, b.size() - hdr);
  SapMessage m;
  m.deletion = (b[0] & 0x04) != 0;
  // The payload type text is optional: a payload that starts directly with SDP is taken whole.
  if (payload.starts_with("v=0")) {
    m.sdp = payload;
  } else {
    const auto zero = payload.find('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    m.sdp = payload.substr(zero + 1);
  }
  return m;
}

// ---- control datagrams ----------------------------------------------------

Control parseControl(std::span<const std::uint8_t> d) noexcept {
  // Compared whole, so a datagram longer or shorter than the 7-byte text is None.
  const std::string_view s(reinterpret_cast<const char*>(d.data()), d.size());
  if (s == kSubscribe) return Control::Subscribe;
  if (s == kBye) return Control::Bye;
  if (s == kSdpQuery) return Control::SdpQuery;
  return Control::None;
}

}  // namespace engine
