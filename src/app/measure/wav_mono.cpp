#include "app/measure/wav_mono.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/atomic_file.h"
#include "base/regular_file.h"

namespace app {

namespace {

const base::Error kNotWav{"not a WAV file"};
const base::Error kNoFormatOrData{"WAV without format or data"};
const base::Error kUnsupported{"unsupported WAV format"};
// A header walk that finds nothing after this many chunks gives up.
constexpr int kMaxChunks = 4096;
// A format chunk is 16 to 40 bytes; one far longer is no WAV's.
constexpr std::uint64_t kMaxFmtBytes = 4096;

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

bool readAt(int fd, void* buf, std::size_t n, std::uint64_t off) {
  return ::pread(fd, buf, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
}

// What the RIFF header says: what the error texts name, and where the
// format chunk and the samples lie.
struct Header {
  unsigned tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t fmtAt = 0, fmtBytes = 0;  // the format chunk's content
  bool data = false;
  std::uint64_t dataAt = 0;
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
      h.dataAt = off + 8;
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
      h.fmtAt = off + 8;
      h.fmtBytes = len;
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

// A file as libsndfile sees it through its virtual I/O: a length, reads and
// writes at the position its calls move.
struct VirtualFile {
  sf_count_t pos = 0;
  virtual ~VirtualFile() = default;
  virtual sf_count_t size() const = 0;
  // Copies up to n bytes at `pos` (within size()); answers how many.
  virtual sf_count_t readAt(void* ptr, sf_count_t n) = 0;
  virtual sf_count_t writeAt(const void*, sf_count_t) { return 0; }

  static SF_VIRTUAL_IO io() {
    return {&length, &seek, &read, &write, &tell};
  }
  static VirtualFile& self(void* u) { return *static_cast<VirtualFile*>(u); }
  static sf_count_t length(void* u) { return self(u).size(); }
  static sf_count_t seek(sf_count_t off, int whence, void* u) {
    auto& f = self(u);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.pos : f.size();
    if (base + off < 0) return -1;
    f.pos = base + off;
    return f.pos;
  }
  static sf_count_t read(void* ptr, sf_count_t n, void* u) {
    auto& f = self(u);
    n = std::min(n, std::max<sf_count_t>(0, f.size() - f.pos));
    if (n == 0) return 0;
    const sf_count_t got = f.readAt(ptr, n);
    f.pos += got;
    return got;
  }
  static sf_count_t write(const void* ptr, sf_count_t n, void* u) {
    auto& f = self(u);
    const sf_count_t wrote = f.writeAt(ptr, n);
    f.pos += wrote;
    return wrote;
  }
  static sf_count_t tell(void* u) { return self(u).pos; }
};

// A string in memory, so a file is written in one piece.
struct MemoryFile : VirtualFile {
  std::string data;
  sf_count_t size() const override { return static_cast<sf_count_t>(data.size()); }
  sf_count_t readAt(void* ptr, sf_count_t n) override {
    std::memcpy(ptr, data.data() + pos, static_cast<std::size_t>(n));
    return n;
  }
  sf_count_t writeAt(const void* ptr, sf_count_t n) override {
    const auto end = static_cast<std::size_t>(pos + n);
    if (data.size() < end) data.resize(end);
    std::memcpy(data.data() + pos, ptr, static_cast<std::size_t>(n));
    return n;
  }
};

// The samples of a file behind a header of the usual order (format chunk,
// then data): libsndfile refuses a data chunk before the format chunk, which
// the chunk walk reads. Only the bytes that are used are presented.
struct SampleView : VirtualFile {
  int fd = -1;
  std::string head;
  std::uint64_t dataAt = 0, dataBytes = 0;

  sf_count_t size() const override { return static_cast<sf_count_t>(head.size() + dataBytes); }
  sf_count_t readAt(void* ptr, sf_count_t n) override {
    const auto at = static_cast<std::uint64_t>(pos);
    if (at < head.size()) {
      n = std::min<sf_count_t>(n, static_cast<sf_count_t>(head.size() - at));
      std::memcpy(ptr, head.data() + at, static_cast<std::size_t>(n));
      return n;
    }
    const ssize_t got = ::pread(fd, ptr, static_cast<std::size_t>(n), static_cast<off_t>(dataAt + at - head.size()));
    return got > 0 ? got : 0;
  }
};

std::string le32Text(std::uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The header for `dataBytes` of h's samples; none when the format chunk
// cannot be read again or the sizes do not fit a RIFF header.
std::optional<std::string> canonicalHead(int fd, const Header& h, std::uint64_t dataBytes) {
  if (h.fmtBytes > kMaxFmtBytes) return std::nullopt;
  std::string fmt(h.fmtBytes + (h.fmtBytes & 1), '\0');
  if (!readAt(fd, fmt.data(), h.fmtBytes, h.fmtAt)) return std::nullopt;
  const std::uint64_t riffBytes = 4 + 8 + fmt.size() + 8 + dataBytes;
  if (riffBytes > 0xFFFFFFFFu) return std::nullopt;
  return "RIFF" + le32Text(riffBytes) + "WAVE" + "fmt " + le32Text(h.fmtBytes) + fmt + "data" + le32Text(dataBytes);
}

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
  SampleView view;
  view.fd = fd;
  view.dataAt = h->dataAt;
  view.dataBytes = frames * frameBytes;
  auto head = canonicalHead(fd, *h, view.dataBytes);
  if (!head) return kUnsupported;
  view.head = std::move(*head);
  SF_VIRTUAL_IO io = VirtualFile::io();
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, static_cast<VirtualFile*>(&view));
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
  SF_VIRTUAL_IO io = VirtualFile::io();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, static_cast<VirtualFile*>(&mem));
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
  return base::replaceUserFile(path, *data, 0644);
}

}  // namespace app
