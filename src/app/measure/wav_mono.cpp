#include "app/measure/wav_mono.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/atomic_file.h"
#include "base/regular_file.h"

namespace app {

namespace {

const base::Error kNotWav{"not a WAV file"};
const base::Error kNoFormatOrData{"WAV without format or data"};
const base::Error kUnsupported{"unsupported WAV format"};
// A header walk that finds nothing after this many chunks gives up.
constexpr int kMaxChunks = 4096;

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

bool readAt(int fd, void* buf, std::size_t n, std::uint64_t off) {
  return ::pread(fd, buf, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
}

// What the RIFF header says, as far as the error texts need it.
struct Header {
  unsigned tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool data = false;
  std::uint64_t dataBytes = 0;  // cut to what the file holds
};

base::Result<Header> readHeader(int fd, std::uint64_t size) {
  unsigned char riff[12];
  if (size < 12 || !readAt(fd, riff, 12, 0) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return kNotWav;
  }
  Header h;
  std::uint64_t off = 12;
  for (int n = 0; n < kMaxChunks && size - off >= 8; ++n) {
    unsigned char ch[8];
    if (!readAt(fd, ch, 8, off)) break;
    // Streaming writers leave the size open (0xFFFFFFFF) or too large: what
    // remains of the file is the chunk.
    const std::uint64_t len = std::min<std::uint64_t>(le32(ch + 4), size - off - 8);
    if (std::memcmp(ch, "data", 4) == 0) {
      h.data = true;
      h.dataBytes = len;
    } else if (std::memcmp(ch, "fmt ", 4) == 0 && len >= 16) {
      unsigned char f[26];
      const std::size_t want = len >= 26 ? 26 : 16;
      if (!readAt(fd, f, want, off + 8)) break;
      h.tag = le16(f);
      h.channels = le16(f + 2);
      h.rate = le32(f + 4);
      h.bits = le16(f + 14);
      if (h.tag == 0xFFFE && want == 26) h.tag = le16(f + 24);
    }
    off += 8 + len + (len & 1);
    if (off >= size) break;
  }
  return h;
}

// The formats this reader takes: integer PCM of 16, 24 or 32 bits, float of 32.
bool supported(const Header& h) {
  return (h.tag == 1 && (h.bits == 16 || h.bits == 24 || h.bits == 32)) || (h.tag == 3 && h.bits == 32);
}

// libsndfile over a string in memory, so a file is written in one piece.
struct MemoryFile {
  std::string data;
  sf_count_t pos = 0;

  static sf_count_t length(void* u) { return static_cast<sf_count_t>(self(u).data.size()); }
  static sf_count_t seek(sf_count_t off, int whence, void* u) {
    auto& m = self(u);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : static_cast<sf_count_t>(m.data.size());
    if (base + off < 0) return -1;
    m.pos = base + off;
    return m.pos;
  }
  static sf_count_t read(void* ptr, sf_count_t n, void* u) {
    auto& m = self(u);
    const sf_count_t avail = std::max<sf_count_t>(0, static_cast<sf_count_t>(m.data.size()) - m.pos);
    n = std::min(n, avail);
    std::memcpy(ptr, m.data.data() + m.pos, static_cast<std::size_t>(n));
    m.pos += n;
    return n;
  }
  static sf_count_t write(const void* ptr, sf_count_t n, void* u) {
    auto& m = self(u);
    const auto end = static_cast<std::size_t>(m.pos + n);
    if (m.data.size() < end) m.data.resize(end);
    std::memcpy(m.data.data() + m.pos, ptr, static_cast<std::size_t>(n));
    m.pos += n;
    return n;
  }
  static sf_count_t tell(void* u) { return self(u).pos; }
  static MemoryFile& self(void* u) { return *static_cast<MemoryFile*>(u); }
};

bool rateAllowed(std::int64_t rate) { return rate >= kMinWavRate && rate <= kMaxWavRate; }

base::Error rateError(std::int64_t rate) { return base::errorf("unsupported WAV sample rate ({} Hz)", rate); }

}  // namespace

base::Result<WavMono> readWavMono(const std::string& path) {
  auto file = base::openRegularFile(path);
  if (!file) return file.error();
  const int fd = file->fd.get();
  auto h = readHeader(fd, file->size);
  if (!h) return h.error();
  if (h->channels == 0 || h->rate == 0 || !h->data) return kNoFormatOrData;
  const std::uint64_t frameBytes = std::uint64_t{h->bits / 8} * h->channels;
  if (frameBytes == 0) return kUnsupported;
  if (!supported(*h)) return base::errorf("unsupported WAV format ({}, {} bit)", h->tag, h->bits);
  if (!rateAllowed(h->rate)) return rateError(h->rate);

  WavMono out;
  out.rate = static_cast<int>(h->rate);
  const std::uint64_t frames = std::min<std::uint64_t>(h->dataBytes / frameBytes, kMaxWavSamples);
  if (frames == 0) return out;
  // sf_open_fd reads from the descriptor's offset, which pread left at 0.
  SF_INFO info{};
  SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!sf) return kUnsupported;
  if (info.channels != static_cast<int>(h->channels)) {
    sf_close(sf);
    return kUnsupported;
  }
  const sf_count_t block = std::max(1, 16384 / info.channels);
  std::vector<float> buf(static_cast<std::size_t>(block) * info.channels);
  out.samples.reserve(frames);
  while (out.samples.size() < frames) {
    const sf_count_t want = std::min<sf_count_t>(block, static_cast<sf_count_t>(frames - out.samples.size()));
    const sf_count_t got = sf_readf_float(sf, buf.data(), want);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      const float v = buf[static_cast<std::size_t>(i * info.channels)];
      out.samples.push_back(std::isfinite(v) ? v : 0.0f);
    }
  }
  sf_close(sf);
  return out;
}

base::Result<std::string> encodeWav24Mono(std::span<const float> samples, int rate) {
  if (!rateAllowed(rate)) return rateError(rate);
  MemoryFile mem;
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                   &MemoryFile::tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
  if (!sf) return base::Error{sf_strerror(nullptr)};
  // libsndfile stores the top 24 bits of each 32-bit value, so the rounding
  // is exactly ours.
  std::vector<int> ints(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float s = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
    ints[i] = static_cast<int>(std::round(static_cast<double>(s) * 8388607.0)) * 256;
  }
  const sf_count_t wrote = sf_write_int(sf, ints.data(), static_cast<sf_count_t>(ints.size()));
  const std::string err = wrote == static_cast<sf_count_t>(ints.size()) ? "" : sf_strerror(sf);
  if (sf_close(sf) != 0 || !err.empty()) return base::Error{err.empty() ? "WAV encoding failed" : err};
  return std::move(mem.data);
}

base::Result<> writeWav24Mono(const std::string& path, std::span<const float> samples, int rate) {
  auto data = encodeWav24Mono(samples, rate);
  if (!data) return data.error();
  return base::writeFileAtomic(path, *data, 0644);
}

}  // namespace app
