#include "support/pulse_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace testsupport {

bool haveSoundServer() {
  const char* s = std::getenv("PULSE_SERVER");
  return s && *s;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* was = std::getenv(name);
  had_ = was != nullptr;
  if (had_) old_ = was;
  setenv(name, value, 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string sh(const std::string& cmd, bool* ok) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen " + cmd);
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = pclose(p);
  if (ok) *ok = st == 0;
  return out;
}

nlohmann::json pactlJson(const std::string& args) {
  return nlohmann::json::parse(sh("pactl -f json " + args));
}

std::string uniqueName(const std::string& tag) {
  static std::atomic<int> n{0};
  return "sovt_" + std::to_string(getpid()) + "_" + std::to_string(n++) + "_" + tag;
}

Module::Module(const std::string& nameAndArgs) : args_(nameAndArgs) { load(); }

void Module::load() {
  if (index_ >= 0) return;
  bool ok = false;
  std::string out;
  // The server refuses clients beyond its limit while parallel tests crowd it.
  for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
    if (attempt) usleep(200000);
    out = sh("pactl load-module " + args_ + " 2>&1", &ok);
  }
  if (!ok) throw std::runtime_error("load-module " + args_ + ": " + out);
  index_ = std::stoi(out);
}

Module::~Module() { unload(); }

void Module::unload() {
  if (index_ < 0) return;
  sh("pactl unload-module " + std::to_string(index_));
  index_ = -1;
}

namespace {

// A map of `channels` index positions, as PipeWire names a multichannel
// interface's channels (its pro-audio profile): "aux0,aux1,...".
std::string auxMap(int channels) {
  std::string map = "aux0";
  for (int c = 1; c < channels; ++c) map += ",aux" + std::to_string(c);
  return map;
}

}  // namespace

NullSink::NullSink(const std::string& tag, int channels, bool f32)
    : name(uniqueName(tag)),
      description("Test " + name),
      module("module-null-sink sink_name=" + name + " rate=48000 channels=" +
             std::to_string(channels) +
             // A sink made without a map has channels without names, which
             // leaves the session manager nothing to pair a stream's ports
             // by: it then pairs them in any order.
             (channels > 2 ? " channel_map=" + auxMap(channels) : "") + (f32 ? " format=float32le" : "") +
             " \"sink_properties=\\\"device.description='" + description + "'\\\"\"") {}

std::vector<float> sine(double freq, double amp, double seconds, int channels) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / 48000.0));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return s;
}

Player::Player(const std::string& sink, const std::vector<float>& samples, int channels) {
  char tmpl[] = "/tmp/sovt-play-XXXXXX";
  const int fd = mkstemp(tmpl);
  file_ = tmpl;
  if (write(fd, samples.data(), samples.size() * sizeof(float)) < 0) throw std::runtime_error("write");
  close(fd);
  pid_ = fork();
  if (pid_ == 0) {
    const std::string ch = "--channels=" + std::to_string(channels);
    const std::string dev = "--device=" + sink;
    // A generous buffer: a player starved by a busy host would leave holes
    // of its own in what the mixer records.
    execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--latency-msec=200",
           ch.c_str(), dev.c_str(), file_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

Player::~Player() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  unlink(file_.c_str());
}

OtherProgram::OtherProgram(const std::string& script, const std::vector<std::vector<float>>& files) {
  std::string cmd = script;
  for (std::size_t i = 0; i < files.size(); ++i) {
    char tmpl[] = "/tmp/sovt-prog-XXXXXX";
    const int fd = mkstemp(tmpl);
    files_.push_back(tmpl);
    if (write(fd, files[i].data(), files[i].size() * sizeof(float)) < 0) throw std::runtime_error("write");
    close(fd);
    const std::string mark = "{" + std::to_string(i) + "}";
    for (auto at = cmd.find(mark); at != std::string::npos; at = cmd.find(mark)) cmd.replace(at, mark.size(), tmpl);
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t mid = fork();
  if (mid == 0) {
    close(fds[0]);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[1]);
      setsid();  // its own group, so stop() reaches the players it starts
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(fds[1], &child, sizeof child);
    _exit(0);
  }
  close(fds[1]);
  pid_t child = -1;
  if (read(fds[0], &child, sizeof child) != sizeof child) child = -1;
  close(fds[0]);
  waitpid(mid, nullptr, 0);
  pid_ = child;
}

OtherProgram::~OtherProgram() {
  stop();
  for (const auto& f : files_) unlink(f.c_str());
}

void OtherProgram::stop() {
  if (pid_ > 0) kill(-pid_, SIGTERM);  // the session's group: the shell and its players
  pid_ = -1;
}

std::string playCommand(const std::string& sink, const std::string& file, int rate, int latencyMs) {
  return "pacat --playback --raw --format=float32le --rate=" + std::to_string(rate) +
         " --channels=2 --latency-msec=" + std::to_string(latencyMs) + " --device=" + sink + " " + file;
}

int sinkInputOf(int pid) {
  for (const auto& si : pactlJson("list sink-inputs")) {
    const auto& p = si["properties"];
    for (const char* key : {"pipewire.sec.pid", "application.process.id"}) {
      if (p.contains(key) && p[key].get<std::string>() == std::to_string(pid)) return si["index"].get<int>();
    }
  }
  return -1;
}

PrivateServer::Kind environmentServerKind() {
  const char* s = std::getenv("SORV_SOUND_SERVER");
  return s && std::string_view(s) == "pipewire" ? PrivateServer::Kind::PipeWire : PrivateServer::Kind::PulseAudio;
}

ServerEnv::ServerEnv(const PrivateServer& server) : pulse_("PULSE_SERVER", server.address().c_str()) {
  if (!server.pipewireDir().empty()) pipewire_.emplace("PIPEWIRE_RUNTIME_DIR", server.pipewireDir().c_str());
}

PrivateServer::PrivateServer(Kind kind) : kind_(kind) {
  char tmpl[] = "/tmp/sovt-server-XXXXXX";
  dir_ = mkdtemp(tmpl);
  if (kind_ == Kind::PulseAudio) {
    address_ = "unix:" + dir_ + "/native";
    std::ofstream(dir_ + "/server.pa")
        << "load-module module-native-protocol-unix socket=" << dir_ << "/native auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=sov_own rate=48000\n";
    return;
  }
  address_ = "unix:" + dir_ + "/pulse/native";
  // Run by dbus-run-session in the server's folder; the three servers'
  // process ids go to "pids" once all three run.
  std::ofstream(dir_ + "/pipewire.sh") << "pipewire >pipewire.log 2>&1 &\n"
                                       << "echo $! >pids.part\n"
                                       << "sleep 0.3\n"
                                       << "wireplumber >wireplumber.log 2>&1 &\n"
                                       << "echo $! >>pids.part\n"
                                       << "pipewire-pulse >pipewire-pulse.log 2>&1 &\n"
                                       << "echo $! >>pids.part\n"
                                       << "mv pids.part pids\n"
                                       << "wait\n";
}

PrivateServer::~PrivateServer() {
  stop();
  sh("rm -rf " + dir_);
}

std::string PrivateServer::pipewireDir() const { return kind_ == Kind::PipeWire ? dir_ : std::string(); }

std::vector<int> PrivateServer::serverPids() const {
  if (pid_ <= 0) return {};
  std::vector<int> pids;
  std::ifstream in(dir_ + "/pids");
  for (int p; in >> p;) pids.push_back(p);
  return pids;
}

bool PrivateServer::start() {
  stop();
  unlink((dir_ + "/pids").c_str());
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // a group of its own, so stop() reaches every process it starts
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    if (kind_ == Kind::PipeWire) {
      // Its own sockets, not the test environment's, and no display (its
      // X11 modules would start helpers that outlive it).
      setenv("PIPEWIRE_RUNTIME_DIR", dir_.c_str(), 1);
      unsetenv("PULSE_SERVER");
      unsetenv("DISPLAY");
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const std::string script = dir_ + "/pipewire.sh";
      execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // A session bus of its own: pulseaudio takes a well-known name on the
    // session bus and will not start where another server holds it (without
    // a bus address it finds the display's autolaunched one, shared by every
    // private server of a parallel run).
    unsetenv("DISPLAY");
    const std::string script = "-F" + dir_ + "/server.pa";
    const std::string pids = dir_ + "/pids";
    execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", "echo $$ >\"$1\"; shift; exec \"$@\"", "sh",
           pids.c_str(), "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
           "--use-pid-file=no", "--disallow-exit", "--high-priority=no", "--realtime=no",
           "--log-target=stderr", "--log-level=0", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string pactl = "PULSE_SERVER=" + address_ + " pactl ";
  bool up = false, loaded = false;
  for (int i = 0; i < 100; ++i) {
    bool ok = false;
    if (!up) {
      sh(pactl + "info >/dev/null 2>&1", &ok);
      up = ok;
    }
    if (up && kind_ == Kind::PulseAudio) return true;
    // As the test environment does: the null sink is the default too,
    // which the native layer looks for in the graph.
    if (up && !loaded) {
      sh(pactl + "load-module module-null-sink sink_name=sov_own rate=48000 >/dev/null 2>&1", &ok);
      if (!ok) return false;
      loaded = true;
    }
    if (loaded) {
      // "Not supported" until the session manager has set up the defaults.
      sh(pactl + "set-default-sink sov_own >/dev/null 2>&1", &ok);
      if (ok) return true;
    }
    usleep(50000);
  }
  return false;
}

void PrivateServer::stop() {
  if (pid_ <= 0) return;
  for (int p : serverPids()) kill(p, SIGKILL);
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  unlink((dir_ + "/native").c_str());
}

void PrivateServer::pause() {
  for (int p : serverPids()) kill(p, SIGSTOP);
}

void PrivateServer::resume() {
  for (int p : serverPids()) kill(p, SIGCONT);
}

namespace {

// Asked each time: a test may start a server of its own and point the
// environment at it.
bool serverIsPipeWire() { return sh("pactl info 2>/dev/null").find("PipeWire") != std::string::npos; }

}  // namespace

std::vector<float> record(const std::string& source, double seconds, int channels, bool asIs) {
  const auto bytes = static_cast<std::size_t>(seconds * 48000) * channels * sizeof(float);
  std::string recorder;
  // PipeWire's pulse server hands a recording over from its main thread,
  // which is not real-time: on a busy host it drops parts of what the sink
  // played, and a test would read the recorder's losses as the mixer's. A
  // stereo recording of a sink is taken in the graph itself instead, in a
  // real-time thread of the recorder's own, as a desktop's recorders do.
  constexpr std::string_view kMonitor = ".monitor";
  if (serverIsPipeWire() && channels == 2 && source.ends_with(kMonitor)) {
    recorder = "pw-record --target " + source.substr(0, source.size() - kMonitor.size()) +
               " -P stream.capture.sink=true --format f32 --rate 48000 --channels 2 -";
  } else {
    // Index maps: PipeWire remaps a positional map by position even when
    // told not to, and an 8-channel positional map loses channels there.
    std::string map;
    if (asIs && channels > 2) {
      map = " --channel-map=" + auxMap(channels);
    }
    recorder = "parec --raw --format=float32le --rate=48000" + std::string(asIs ? " --no-remap --no-remix" : "") +
               map + " --channels=" + std::to_string(channels) + " --device=" + source;
  }
  // Read straight from the recorder through a pipe wide enough for seconds
  // of sound: pw-record writes from its real-time thread, which must not
  // wait for a test process that a busy host schedules late.
  FILE* p = popen(("exec timeout " + std::to_string(seconds + 5) + " " + recorder).c_str(), "r");
  if (!p) throw std::runtime_error("popen " + recorder);
  fcntl(fileno(p), F_SETPIPE_SZ, 1 << 20);
  std::vector<float> s(bytes / sizeof(float));
  const std::size_t got = fread(s.data(), 1, bytes, p);
  pclose(p);
  s.resize(got / sizeof(float));
  return s;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

double typicalRms(const std::vector<float>& s, std::size_t from, std::size_t to, std::size_t window) {
  std::vector<double> l;
  for (std::size_t at = from; at + window <= to; at += window) l.push_back(rms(s, at, at + window));
  if (l.empty()) return 0;
  std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(l.size() / 2), l.end());
  return l[l.size() / 2];
}

}  // namespace testsupport
