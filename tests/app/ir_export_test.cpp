// Impulse-response export: WAV files made by sox read as the reader's rules
// say, our files read back by soxi and ffprobe, the export operation's
// dialogs, names and rates, and how closely the exported response follows
// the equaliser at each rate and length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "app/measure/ir_export.h"
#include "app/measure/wav_mono.h"
#include "app_fixture.h"
#include "dsp/band_freqs.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::sh;

class IRExport : public apptest::AppFixture {
 protected:
  IRExport() : AppFixture("irexport") {}
  // A file made by sox: `args` are the output options before the file name.
  std::string soxFile(const std::string& name, const std::string& args, const std::string& synth) {
    bool ok = false;
    sh("sox -D -n " + args + " " + path(name) + " synth " + synth, &ok);
    EXPECT_TRUE(ok) << name;
    return path(name);
  }
  // The first channel as sox decodes it, as 32-bit floats.
  std::vector<float> soxLeft(const std::string& file) {
    const std::string raw = file + ".f32";
    sh("sox " + file + " -t f32 -e floating-point " + raw + " remix 1");
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f)) v.push_back(f);
    return v;
  }
  std::string handMade(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
};

// RIFF pieces for files sox does not make.
std::string le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 255);
  return s;
}
std::string chunk(const std::string& id, const std::string& data) {
  return id + le(static_cast<std::uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
std::string fmtChunk(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
  return chunk("fmt ", le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4) +
                           le(channels * bits / 8, 2) + le(bits, 2));
}
std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks; }
// The file's chunks with its data chunk first, then a "LIST" chunk, then the
// others (the format chunk among them) in their order.
std::string dataFirst(const std::string& wav) {
  std::string data, rest;
  for (std::size_t off = 12; off + 8 <= wav.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(wav.data() + off + 4);
    const std::uint32_t len = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    const std::size_t whole = 8 + len + (len & 1);
    (wav.compare(off, 4, "data") == 0 ? data : rest) += wav.substr(off, whole);
    off += whole;
  }
  return riff(data + chunk("LIST", "abc") + rest);
}
std::string floats(std::initializer_list<float> v) {
  std::string s;
  for (float f : v) s.append(reinterpret_cast<const char*>(&f), 4);
  return s;
}

TEST_F(IRExport, ReadsWhatSoxWritesAsTheRulesSay) {
  const std::string two = "0.05 sine 440 sine 1000";
  const struct {
    std::string file;
    std::size_t samples;  // read, when it reads
    std::string error;    // else
  } cases[] = {
      {soxFile("s16.wav", "-r 48000 -b 16 -e signed -c 2", two), 2400, ""},
      {soxFile("s24.wav", "-r 44100 -b 24 -e signed -c 2", two), 2205, ""},  // extensible header
      {soxFile("s32.wav", "-r 96000 -b 32 -e signed -c 2", two), 4800, ""},
      {soxFile("f32.wav", "-r 48000 -b 32 -e floating-point -c 1", two), 2400, ""},
      {soxFile("quad.wav", "-r 48000 -b 16 -e signed -c 4", two), 2400, ""},  // extensible, PCM sub-format
      {soxFile("long.wav", "-r 48000 -b 16 -c 1", "10 sine 100"), 65536, ""},
      {soxFile("u8.wav", "-r 48000 -b 8 -e unsigned -c 1", two), 0, "unsupported WAV format (1, 8 bit)"},
      {soxFile("f64.wav", "-r 48000 -b 64 -e floating-point -c 1", two), 0, "unsupported WAV format (3, 64 bit)"},
      {soxFile("ulaw.wav", "-r 8000 -e u-law -c 1", two), 0, "unsupported WAV format (7, 8 bit)"},
      {soxFile("slow.wav", "-r 4000 -b 16 -c 1", two), 0, "unsupported WAV sample rate (4000 Hz)"},
      {soxFile("cab.aiff", "-r 48000 -b 16 -c 1", two), 0, "not a WAV file"},
  };
  for (const auto& c : cases) {
    const auto r = app::readWavMono(c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.file;
      EXPECT_EQ(r.error().text, c.error) << c.file;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().text;
    ASSERT_EQ(r->samples.size(), c.samples) << c.file;
    auto ref = soxLeft(c.file);
    ref.resize(std::min(ref.size(), c.samples));
    // 32-bit integers do not fit a float: the two decoders may round the
    // last bit differently.
    ASSERT_EQ(r->samples.size(), ref.size()) << c.file;
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(r->samples[i], ref[i], 1e-7) << c.file << " at " << i;
  }
  auto bytesOf = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The same files with their data chunk before their format chunk read the same.
  for (const std::string name : {"s16.wav", "s24.wav", "f32.wav", "quad.wav"}) {
    const auto moved = app::readWavMono(handMade("data-first-" + name, dataFirst(bytesOf(path(name)))));
    ASSERT_TRUE(moved.ok()) << name << ": " << moved.error().text;
    const auto original = app::readWavMono(path(name));
    EXPECT_EQ(moved->rate, original->rate) << name;
    EXPECT_EQ(moved->samples, original->samples) << name;
  }
  // The file is cut inside its data chunk: what remains is read.
  const auto whole = soxFile("whole.wav", "-r 48000 -b 16 -c 2", two);
  const std::string bytes = bytesOf(whole);
  const auto cut = app::readWavMono(handMade("cut.wav", bytes.substr(0, 5000)));
  ASSERT_TRUE(cut.ok()) << cut.error().text;
  const auto ref = soxLeft(whole);
  const std::size_t frames = (5000 - (bytes.size() - 4 * ref.size())) / 4;
  ASSERT_EQ(cut->samples.size(), frames);
  for (std::size_t i = 0; i < frames; ++i) ASSERT_NEAR(cut->samples[i], ref[i], 1e-7) << "at " << i;
}

TEST_F(IRExport, ReadsHandMadeHeadersAsTheRulesSay) {
  const std::string pcm = fmtChunk(1, 1, 48000, 16);
  const struct {
    const char* what;
    std::string bytes;
    std::vector<float> samples;
    std::string error;
  } cases[] = {
      {"short", "RIFF", {}, "not a WAV file"},
      {"no data", riff(pcm), {}, "WAV without format or data"},
      {"no format", riff(chunk("data", "\1\0")), {}, "WAV without format or data"},
      {"no channels", riff(fmtChunk(1, 0, 48000, 16) + chunk("data", "\1\0")), {}, "WAV without format or data"},
      {"rate 0", riff(fmtChunk(1, 1, 0, 16) + chunk("data", "\1\0")), {}, "WAV without format or data"},
      {"4 bits", riff(fmtChunk(1, 1, 48000, 4) + chunk("data", "\1\0")), {}, "unsupported WAV format"},
      {"unknown tag", riff(fmtChunk(0x55, 1, 48000, 16) + chunk("data", "\1\0")), {}, "unsupported WAV format (85, 16 bit)"},
      {"too fast", riff(fmtChunk(1, 1, 400000, 16) + chunk("data", "\1\0")), {}, "unsupported WAV sample rate (400000 Hz)"},
      // No complete frame: an empty response, no error.
      {"one byte", riff(pcm + chunk("data", "\1")), {}, ""},
      {"odd chunk skipped", riff(chunk("LIST", "abc") + pcm + chunk("data", le(16384, 2))), {0.5f}, ""},
      {"data before format", riff(chunk("data", le(16384, 2) + le(0xC000, 2)) + pcm), {0.5f, -0.5f}, ""},
      // An open size takes the rest of the file, the format chunk with it.
      {"data of open size before format", riff("data" + le(0xFFFFFFFF, 4) + le(16384, 2) + pcm), {},
       "WAV without format or data"},
      {"not finite", riff(fmtChunk(3, 1, 48000, 32) + chunk("data", floats({NAN, INFINITY, -0.25f}))), {0, 0, -0.25f}, ""},
      // A streaming writer's open size: the rest of the file, under the cap.
      {"open data size", riff(pcm + "data" + le(0xFFFFFFFF, 4) + le(16384, 2) + le(0xC000, 2)), {0.5f, -0.5f}, ""},
      {"open size, long",
       riff(fmtChunk(3, 1, 48000, 32) + "data" + le(0xFFFFFFFF, 4) + std::string(4 * (app::kMaxWavSamples + 10), '\0')),
       std::vector<float>(app::kMaxWavSamples, 0.0f), ""},
  };
  for (const auto& c : cases) {
    const auto r = app::readWavMono(handMade("hand.wav", c.bytes));
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().text, c.error) << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text;
      EXPECT_EQ(r->samples, c.samples) << c.what;
    }
  }
  ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0600), 0);
  EXPECT_EQ(app::readWavMono(path("fifo.wav")).error().text, "open " + path("fifo.wav") + ": not a regular file");
}

TEST_F(IRExport, WritesTwentyFourBitMonoThatOtherToolsRead) {
  const float samples[] = {1.0f, -1.0f, 0.5f, 2.0f, -0.5f, NAN, 1e-7f};
  const auto wav = app::encodeWav24Mono(samples, 96000);
  ASSERT_TRUE(wav.ok()) << wav.error().text;
  // 7 samples: 21 data bytes and the pad byte.
  ASSERT_EQ(wav->size(), 44u + 21 + 1);
  EXPECT_EQ(wav->substr(0, 44), "RIFF" + le(36 + 21 + 1, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                                    le(96000, 4) + le(288000, 4) + le(3, 2) + le(24, 2) + "data" + le(21, 4));
  const std::string data = wav->substr(44, 21);
  auto s24 = [&](int i) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + 3 * i);
    const int v = p[0] | (p[1] << 8) | (p[2] << 16);
    return v >= 0x800000 ? v - 0x1000000 : v;
  };
  const int want[] = {8388607, -8388607, 4194304, 8388607, -4194304, 0, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s24(i), want[i]) << i;
  EXPECT_EQ(wav->back(), '\0');

  ASSERT_TRUE(app::writeWav24Mono(path("out.wav"), samples, 96000));
  struct stat st {};
  ASSERT_EQ(::stat(path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(sh("soxi -r " + path("out.wav")) + sh("soxi -c " + path("out.wav")) + sh("soxi -b " + path("out.wav")) +
                sh("soxi -s " + path("out.wav")),
            "96000\n1\n24\n7\n");
  EXPECT_EQ(sh("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts "
               "-of csv=p=0 " + path("out.wav")),
            "pcm_s24le,96000,1,24,7\n");
  EXPECT_EQ(app::readWavMono(path("out.wav"))->samples.size(), 7u);
  EXPECT_EQ(app::encodeWav24Mono(samples, 500000).error().text, "unsupported WAV sample rate (500000 Hz)");
}

class ExportOp : public IRExport {
 protected:
  void SetUp() override {
    IRExport::SetUp();
    startWithoutEngine();
  }
  json exportIR(json args) {
    auto r = d_.Invoke("ExportIR", args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? json(*r) : json();
  }
};

TEST_F(ExportOp, RatesLengthsAndNames) {
  const std::vector<double> flat(31, 0.0);
  const struct {
    std::int64_t rate, taps;
    const char* chosen;
    std::string proposed, written;
    int wantRate;
    std::size_t wantSamples;
  } cases[] = {
      {48000, 2048, "a", "SOV-speaker-correction-48k.wav", "a.wav", 48000, 2048},
      {22050, 3000, "b.WAV", "SOV-speaker-correction-48k.wav", "b.WAV", 48000, 2048},
      {44100, 1024, "c.wav.txt", "SOV-speaker-correction-44k1.wav", "c.wav.txt.wav", 44100, 1024},
      {96000, 8192, "d.wav", "SOV-speaker-correction-96k.wav", "d.wav", 96000, 8192},
  };
  for (const auto& c : cases) {
    shell_.queueFileAnswer(path(c.chosen));
    EXPECT_EQ(exportIR(json::array({flat, c.rate, c.taps, false})), path(c.written));
    EXPECT_EQ(shell_.dialogs().back().defaultName, c.proposed);
    const auto w = app::readWavMono(path(c.written));
    ASSERT_TRUE(w.ok()) << c.written << ": " << w.error().text;
    EXPECT_EQ(w->rate, c.wantRate);
    ASSERT_EQ(w->samples.size(), c.wantSamples);
    // A flat curve is a unit impulse brought down to the peak limit.
    EXPECT_EQ(w->samples[0], std::round(0.891 * 8388607) / 8388608.0f);
    EXPECT_EQ(std::count(w->samples.begin(), w->samples.end(), 0.0f), static_cast<long>(c.wantSamples - 1));
  }
  const auto d = shell_.dialogs().front();
  EXPECT_EQ(d.title, "Export IR");
  EXPECT_EQ(d.filterName, "WAV (*.wav)");
  EXPECT_EQ(d.filterPattern, "*.wav");
  EXPECT_EQ(exportIR(json::array({flat, 48000, 2048, false})), "");  // cancelled
  EXPECT_EQ(exportIR(json::array({flat, 48000, 2048, true})), "");   // no cabinet chosen
}

TEST_F(ExportOp, CabinetSetsRateLengthAndName) {
  // A cabinet response at 44.1 kHz, longer than the taps: a decaying click.
  soxFile("Cab1.wav", "-r 44100 -b 24 -c 1", "0.1 sine 1000 fade 0 0.1 0.099");
  const auto cab = app::readWavMono(path("Cab1.wav"));
  ASSERT_TRUE(cab.ok());
  shell_.queueFileAnswer(path("Cab1.wav"));
  shell_.queueFileAnswer(path("merged"));
  EXPECT_EQ(exportIR(json::array({std::vector<double>(31, 0.0), 96000, 1024, true})), path("merged.wav"));
  const auto dialogs = shell_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].title, "Cab IR (WAV)");
  EXPECT_EQ(dialogs[0].filterPattern, "*.wav");
  EXPECT_EQ(dialogs[1].defaultName, "Cab1+SOV-correction.wav");
  const auto out = app::readWavMono(path("merged.wav"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->rate, 44100);
  ASSERT_EQ(out->samples.size(), cab->samples.size());
  // A flat correction leaves the cabinet as it was, up to the peak limit,
  // the fade of the last tenth and 24-bit rounding.
  float peak = 0;
  for (float v : cab->samples) peak = std::max(peak, std::fabs(v));
  const float scale = peak > app::kIRPeak ? app::kIRPeak / peak : 1;
  for (std::size_t i = 0; i < cab->samples.size() * 9 / 10; ++i) {
    ASSERT_NEAR(out->samples[i], cab->samples[i] * scale, 2e-7) << i;
  }
  // A cabinet without a complete frame: silence, written without error.
  shell_.queueFileAnswer(handMade("empty.wav", riff(fmtChunk(1, 1, 48000, 16) + chunk("data", "\1"))));
  shell_.queueFileAnswer(path("silence.wav"));
  EXPECT_EQ(exportIR(json::array({std::vector<double>(31, 6.0), 48000, 2048, true})), path("silence.wav"));
  EXPECT_EQ(app::readWavMono(path("silence.wav"))->samples, std::vector<float>(2047, 0.0f));
  // A cabinet file that does not read is the answer.
  shell_.queueFileAnswer(path("missing.wav"));
  const auto r = d_.Invoke("ExportIR", json::array({json::array(), 48000, 2048, true}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "open " + path("missing.wav") + ": No such file or directory");
}

TEST(ConvolveTrim, LengthAndFade) {
  const float a[] = {1, 0, 0.5f};
  const float b[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const auto full = app::convolveTrim(a, b, 100);
  ASSERT_EQ(full.size(), 14u);
  EXPECT_EQ(full[0], 1.0f);
  EXPECT_EQ(full[2], 1.5f);
  EXPECT_EQ(full[13], 0.0f);  // the last of the faded tenth
  EXPECT_EQ(app::convolveTrim(a, b, 5).size(), 5u);
  // An empty cabinet gives silence of the full length, not nothing.
  EXPECT_EQ(app::convolveTrim({}, b, 100), std::vector<float>(11, 0.0f));
  EXPECT_TRUE(app::convolveTrim({}, {}, 100).empty());
}

// |H(f)| in dB of a response at rate fs.
double responseDB(const std::vector<float>& h, double f, double fs) {
  std::complex<double> sum = 0;
  const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / fs);
  std::complex<double> w = 1;
  for (float v : h) {
    sum += static_cast<double>(v) * w;
    w *= step;
  }
  return 20 * std::log10(std::abs(sum));
}

TEST_F(ExportOp, ExportedResponseFollowsTheEqualiser) {
  // A curve with every band busy: alternating boosts and cuts up to 9 dB.
  std::vector<double> gains(31);
  for (int i = 0; i < 31; ++i) gains[i] = (i % 2 ? -1 : 1) * (3 + 6 * ((i / 2) % 2));
  std::printf("gap of the exported response to the equaliser's own (dB), per band from 20 Hz:\n");
  for (int rate : {44100, 48000, 96000}) {
    // The equaliser's response without truncation: long enough for the
    // 20 Hz band to ring out.
    const auto ref = app::eqImpulseResponse(gains, rate, 1 << 18);
    for (int taps : {1024, 2048, 4096, 8192}) {
      const std::string file = path("ir-" + std::to_string(rate) + "-" + std::to_string(taps) + ".wav");
      shell_.queueFileAnswer(file);
      ASSERT_EQ(exportIR(json::array({gains, rate, taps, false})), file);
      const auto ir = app::readWavMono(file);
      ASSERT_TRUE(ir.ok());
      // The export's level: the peak limit applied to the raw response.
      auto raw = app::eqImpulseResponse(gains, rate, taps);
      float peak = 0;
      for (float v : raw) peak = std::max(peak, std::fabs(v));
      const double levelDB = peak > app::kIRPeak ? 20 * std::log10(app::kIRPeak / peak) : 0;
      std::printf("%6d Hz %5d taps:", rate, taps);
      // The lowest band a response this long holds within 1 dB: its filter
      // must have rung out within the taps.
      double worstAbove = 0;
      for (std::size_t b = 0; b < 31; ++b) {
        const double f = dsp::kBandFreqs31[b];
        const double gap = responseDB(ir->samples, f, rate) - levelDB - responseDB(ref, f, rate);
        std::printf(" %5.1f", gap);
        const double cycles = f * taps / rate;  // band periods within the response
        if (cycles >= 16) worstAbove = std::max(worstAbove, std::fabs(gap));
      }
      std::printf("\n");
      EXPECT_LT(worstAbove, 1.0) << rate << " Hz, " << taps << " taps";
    }
  }
}

}  // namespace
