// The live and radio streams of a published bus: its pump with Debian's
// real encoders, WebSocket clients, curl, ffprobe and ffmpeg as listeners.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "listen_fixture.h"

namespace {

using namespace testlisten;
using testsupport::curl;

// A listener that keeps what it is sent.
struct Recorder : webstream::listener {
  bool send(std::string b) override {
    got.push_back(std::move(b));
    return true;
  }
  bool open() const override { return !closed; }
  void close() override { closed = true; }
  std::vector<std::string> got;
  bool closed = false;
};

void pushSeconds(webstream::Bus& b, double s) {
  std::vector<float> block(960, 0.1f);
  for (int i = 0; i < s * 100; ++i) {
    b.Push(block);
    b.pumpOnce();
  }
}

TEST(ListenPump, RadioBacklogAndRunOnAfterTheLastListener) {
  webstream::Bus bus(0, systemCodecs());
  auto first = std::make_shared<Recorder>();
  bus.addRadio(first);
  pushSeconds(bus, 5);
  ASSERT_FALSE(first->got.empty());
  EXPECT_EQ(static_cast<unsigned char>(first->got[0][0]), 0xFF);

  // A later listener gets the newest chunks up to 48000 bytes first.
  auto second = std::make_shared<Recorder>();
  bus.addRadio(second);
  std::size_t backlog = 0;
  for (auto& c : second->got) backlog += c.size();
  EXPECT_LE(backlog, webstream::kBacklogBytes);
  EXPECT_GT(backlog, webstream::kBacklogBytes - 2000);
  EXPECT_EQ(second->got.back(), first->got.back());

  bus.removeRadio(first.get());
  bus.removeRadio(second.get());
  pushSeconds(bus, 59);
  EXPECT_TRUE(bus.mp3Running());
  auto third = std::make_shared<Recorder>();
  bus.addRadio(third);
  EXPECT_FALSE(third->got.empty()) << "backlog still fresh at 59 s";
  bus.removeRadio(third.get());
  pushSeconds(bus, 61);
  EXPECT_FALSE(bus.mp3Running());
  auto fourth = std::make_shared<Recorder>();
  bus.addRadio(fourth);
  EXPECT_TRUE(fourth->got.empty()) << "no backlog once the encoder closed";
}

TEST(ListenPump, LiveNumberingContinuesAcrossListenersAndTornBlocksAreDropped) {
  webstream::Bus bus(0, systemCodecs());
  pushSeconds(bus, 0.5);  // nobody listens: nothing encoded
  EXPECT_EQ(bus.seq(), 0u);
  auto a = std::make_shared<Recorder>();
  bus.addLive(a);
  pushSeconds(bus, 0.1);
  ASSERT_EQ(a->got.size(), 10u);
  EXPECT_EQ(frameSeq(a->got[0]), 1u);
  EXPECT_EQ(a->got[0][0], 0x01);
  bus.removeLive(a.get());
  pushSeconds(bus, 0.1);
  auto b = std::make_shared<Recorder>();
  bus.addLive(b);
  pushSeconds(bus, 0.02);
  ASSERT_EQ(b->got.size(), 2u);
  EXPECT_EQ(frameSeq(b->got[0]), 11u);

  // Withdrawal closes every listener.
  bus.stop();
  EXPECT_TRUE(b->closed);
}

struct ListenStreams : ServerFixture {
  void SetUp() override {
    ServerFixture::SetUp();
    bus = srv.EnsureBus(0, "Main\r\nX-Evil: 1");
  }
  std::shared_ptr<webstream::Bus> bus;
};

TEST_F(ListenStreams, TwoLiveListenersGetTheSameFrames) {
  const double before = webstream::streamMillis();
  ToneFeeder tone(bus);
  LiveClient a(port), b(port);
  ASSERT_TRUE(eventually([&] { return bus->counts().first == 2; }));
  auto fa = a.frame();
  auto fb = b.frame();
  while (frameSeq(fb) < frameSeq(fa)) fb = b.frame();
  while (frameSeq(fa) < frameSeq(fb)) fa = a.frame();
  EXPECT_EQ(fa, fb);
  EXPECT_GT(fa.size(), 13u);
  const auto next = a.frame();
  EXPECT_EQ(frameSeq(next), frameSeq(fa) + 1);
  // Stamped when encoded, on the clock of streamMillis: a pump that fell
  // behind encodes blocks back to back, so only the order is certain.
  EXPECT_LE(before, frameTime(fa));
  EXPECT_LE(frameTime(fa), frameTime(next));
  EXPECT_LE(frameTime(next), webstream::streamMillis());
}

TEST_F(ListenStreams, PingsAreAnsweredWithTheServerTime) {
  LiveClient c(port);  // no audio: only ping answers arrive
  struct Case {
    std::string msg;
    std::string echo;  // "" with answer false: no answer
    bool answer;
  } cases[] = {
      {"p:12.5", "12.5", true},
      {"p:", "", true},
      {"p:" + std::string(37, '7'), std::string(37, '7'), true},  // 39 bytes
      {"p:" + std::string(38, '8'), "", false},                   // 40 bytes
      {"x:12", "", false},
  };
  const double sent = webstream::streamMillis();
  for (const auto& k : cases) c.sendText(k.msg);
  c.sendText("p:end");
  std::vector<std::string> answers;
  for (;;) {
    auto a = c.read();
    if (a.starts_with("q:end:")) break;
    answers.push_back(a);
  }
  std::vector<std::string> want;
  for (const auto& k : cases)
    if (k.answer) want.push_back(k.echo);
  ASSERT_EQ(answers.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string& a = answers[i];
    ASSERT_TRUE(a.starts_with("q:" + want[i] + ":")) << a;
    const std::string t = a.substr(3 + want[i].size());
    EXPECT_EQ(t.size() - t.find('.'), 4u) << "three decimals: " << t;
    EXPECT_LE(sent, std::stod(t));
    EXPECT_LE(std::stod(t), webstream::streamMillis());
  }
}

TEST_F(ListenStreams, RadioHeadersAndHead) {
  const auto head = curl("-I " + url("/b/1/radio.mp3"));
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.headers.find("Content-Type: audio/mpeg"), std::string::npos) << head.headers;
  EXPECT_NE(head.headers.find("Cache-Control: no-cache, no-store"), std::string::npos);
  EXPECT_NE(head.headers.find("Icy-Br: 192"), std::string::npos);
  // The name's line break is gone: no header can be smuggled in.
  EXPECT_NE(head.headers.find("Icy-Name: Sorvane X \u2013 MainX-Evil: 1\r\n"), std::string::npos) << head.headers;
  EXPECT_EQ(head.body.find('\xff'), std::string::npos) << "no audio after the headers";
  srv.EnsureBus(0, "Renamed");
  EXPECT_NE(curl("-I " + url("/b/1/radio.mp3")).headers.find("Icy-Name: Sorvane X \u2013 Renamed"), std::string::npos);
}

// A tone's frequency from the zero crossings of mono float samples.
double frequency(const std::vector<float>& s) {
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return crossings / 2.0 / (static_cast<double>(s.size()) / 48000.0);
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(ListenStreams, FfmpegReadsTheRadioStreamAsAToneOfTheRightPitch) {
  ToneFeeder tone(bus, 1000, 0.25f);
  const auto probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                         url("/b/1/radio.mp3"));
  EXPECT_EQ(probe, "mp3,48000,2\n");
  const std::string pcm = run("ffmpeg -v error -i " + url("/b/1/radio.mp3") + " -t 1.5 -f f32le -");
  ASSERT_GE(pcm.size(), 48000u * 8);
  constexpr std::size_t kSkip = 4800;  // the encoder's start-up
  std::vector<float> s(pcm.size() / 8 - kSkip);  // the left channel
  for (std::size_t i = 0; i < s.size(); ++i) std::memcpy(&s[i], pcm.data() + (kSkip + i) * 8, 4);
  EXPECT_NEAR(frequency(s), 1000, 5);
  double sum = 0;
  for (float v : s) sum += v * v;
  EXPECT_NEAR(std::sqrt(sum / s.size()), 0.25 / std::sqrt(2), 0.02);
}

TEST_F(ListenStreams, WithdrawingTheBusEndsItsConnections) {
  ToneFeeder tone(bus);
  LiveClient live(port);
  ASSERT_TRUE(eventually([&] { return bus->counts().first == 1; }));
  live.frame();
  srv.RemoveBus(0);
  EXPECT_THROW(for (;;) live.frame(), boost::system::system_error);
}

// A curl process reading `url` into a pipe (or /dev/null with a rate limit).
struct Curl {
  Curl(const std::string& url, const char* limit) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      if (limit) execlp("curl", "curl", "-s", "--limit-rate", limit, "-o", "/dev/null", url.c_str(), nullptr);
      execlp("curl", "curl", "-s", url.c_str(), nullptr);
      _exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
    reader = std::jthread([this] {
      char buf[65536];
      for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
    });
  }
  bool ended() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid && (pid = -1, true); }
  ~Curl() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
    ::close(out);
  }
  pid_t pid = -1;
  int out = -1;
  std::atomic<std::size_t> bytes{0};
  std::jthread reader;
};

TEST_F(ListenStreams, ASlowRadioListenerIsDroppedWhileOthersPlay) {
  webstream::ServerLimits l = limits();
  l.writeDeadline = std::chrono::milliseconds(1000);
  const int p2 = testsupport::freePort();
  webstream::Server s(systemCodecs(), l);
  s.Configure(p2, "");
  auto b = s.EnsureBus(0, "Main");
  const std::string u = "http://127.0.0.1:" + std::to_string(p2) + "/b/1/radio.mp3";
  Curl fast(u, nullptr);
  ASSERT_TRUE(eventually([&] { return b->counts().second == 1; }));
  Curl slow(u, "1k");
  ASSERT_TRUE(eventually([&] { return b->counts().second == 2; }));
  // Audio at 20x real time (about 480 kB/s of MP3) fills what the sockets
  // and the send queue hold for the slow reader within a few seconds.
  ToneFeeder tone(b, 1000, 0.25f, 20);
  // Dropped on the server's side; curl itself only learns of it once it has
  // read what its socket still holds.
  ASSERT_TRUE(eventually([&] { return b->counts().second == 1; }, 30000)) << "the slow listener was never dropped";
  const std::size_t before = fast.bytes;
  EXPECT_TRUE(eventually([&] { return fast.bytes > before + 100000; })) << "the fast listener stalled";
  EXPECT_FALSE(fast.ended());
}

}  // namespace
