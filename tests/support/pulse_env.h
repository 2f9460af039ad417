// Helpers for tests against the private sound server of scripts/testenv.sh:
// loading and unloading a test's own modules, playing into a sink and
// recording a source with pactl/pacat/parec, and reading pactl's JSON.
//
// Thread contract: test threads; each call runs a command and waits for it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// Skips the test when the test environment's sound server is not up.
#define SORV_NEED_SOUND_SERVER()          \
  if (!testsupport::haveSoundServer()) \
  GTEST_SKIP() << "no test sound server (scripts/testenv.sh)"

namespace testsupport {

// True when the test environment is up (PULSE_SERVER set).
bool haveSoundServer();

// Sets an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_;
};

// PULSE_SERVER pointing at a socket where no server listens.
inline constexpr char kDeadServer[] = "unix:/nonexistent/sorv-no-server";

// Output of a shell command (stdout); `ok` false on a non-zero exit.
std::string sh(const std::string& cmd, bool* ok = nullptr);

// `pactl -f json <args>` parsed.
nlohmann::json pactlJson(const std::string& args);

// A unique name for a test's own sink or source ("sovt_<pid>_<n>_<tag>").
std::string uniqueName(const std::string& tag);

// A module of the test's own (pactl load-module), unloaded when destroyed
// unless unload() already did; load() brings it back with the same
// arguments (a device unplugged and plugged in again).
class Module {
 public:
  explicit Module(const std::string& nameAndArgs);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool loaded() const { return index_ >= 0; }
  void unload();
  void load();

 private:
  std::string args_;
  int index_ = -1;
};

// A null sink of the test's own; float32le 48 kHz when `f32`.
struct NullSink {
  explicit NullSink(const std::string& tag, int channels = 2, bool f32 = true);
  std::string name;
  std::string description;
  Module module;
};

// Interleaved float32 48 kHz stereo sine, `seconds` long.
std::vector<float> sine(double freq, double amp, double seconds, int channels = 2);

// Plays interleaved float32 48 kHz samples into `sink` in the background;
// the returned child runs until done or until the object is destroyed.
class Player {
 public:
  Player(const std::string& sink, const std::vector<float>& samples, int channels = 2);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

 private:
  int pid_ = -1;
  std::string file_;
};

// A shell script run as a program of its own: in a new session and outside
// the test's process tree (its parent exits at once), like an application
// the user started. "{0}", "{1}" ... in the script stand for raw files
// holding files[0], files[1] ... Stopped (its whole process group) when
// destroyed.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& script, const std::vector<std::vector<float>>& files = {});
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  int pid() const { return pid_; }
  void stop();

 private:
  int pid_ = -1;
  std::vector<std::string> files_;
};

// The pacat command that plays a raw float32 stereo `file` at `rate` into
// `sink`, asking for `latencyMs` of buffer.
std::string playCommand(const std::string& sink, const std::string& file = "{0}", int rate = 48000,
                        int latencyMs = 20);

// The sink input of process `pid` (pactl's index), -1 when it has none.
int sinkInputOf(int pid);

// A sound server of the test's own (to stop and restart it), with one null
// sink "sov_own"; stopped by process id when destroyed. PulseAudio, or
// PipeWire with WirePlumber and its pulse server on a session bus of its own
// (as scripts/testenv.sh runs them).
class PrivateServer {
 public:
  enum class Kind { PulseAudio, PipeWire };
  explicit PrivateServer(Kind kind = Kind::PulseAudio);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  // Starts it (again) on the same socket; false when it did not come up.
  bool start();
  void stop();
  // Stops its processes where they are (SIGSTOP): the server hangs, its
  // sockets stay open. resume() lets them run on.
  void pause();
  void resume();
  // The PULSE_SERVER value that reaches it.
  const std::string& address() const { return address_; }
  // The PIPEWIRE_RUNTIME_DIR that reaches a PipeWire server (its native
  // socket); empty for PulseAudio.
  std::string pipewireDir() const;

 private:
  // The processes pause() stops.
  std::vector<int> serverPids() const;
  Kind kind_;
  std::string dir_, address_;
  int pid_ = -1;
};

// The kind of server the test environment runs (SORV_SOUND_SERVER).
PrivateServer::Kind environmentServerKind();

// Points this process at `server` for the object's lifetime: its clients
// (PULSE_SERVER, which pactl and the other tools read too) and, on
// PipeWire, the native device layer (PIPEWIRE_RUNTIME_DIR).
class ServerEnv {
 public:
  explicit ServerEnv(const PrivateServer& server);

 private:
  ScopedEnv pulse_;
  std::optional<ScopedEnv> pipewire_;
};

// Records `seconds` of `source` as float32 48 kHz with `channels` channels;
// `asIs`: the source's channels in order, without remapping or remixing.
std::vector<float> record(const std::string& source, double seconds, int channels = 2,
                          bool asIs = false);

// RMS of samples[from, to).
double rms(const std::vector<float>& s, std::size_t from, std::size_t to);

// The median RMS of the `window`-sample windows of samples[from, to), 0 when
// none fits: the typical level of a steady tone, which a dropout on a busy
// host does not move (a window of one cycle).
double typicalRms(const std::vector<float>& s, std::size_t from, std::size_t to, std::size_t window);

}  // namespace testsupport
