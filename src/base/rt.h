// Thread roles and real-time helpers.
//
// Every thread the program starts tags itself with its role first thing
// (setThreadRole). Audio work (a device period, a network block, a virtual
// clock tick) runs inside an AudioWork scope: the test build counts heap
// allocations made inside such scopes and fails on any after warm-up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace base {

enum class ThreadRole : std::uint8_t {
  Unknown,
  Main,       // GTK main loop: window, web view, tray
  Control,    // page calls, background loops
  Audio,      // device periods, virtual clocks, per-application capture
  Network,    // network receive/send tasks
  Web,        // listening and remote-control servers
  PluginGui,  // the plug-in host's main thread (CLAP's main thread)
};

void setThreadRole(ThreadRole r) noexcept;
ThreadRole threadRole() noexcept;
// "Audio", "PluginGui", ...
const char* roleName(ThreadRole r) noexcept;

// Gives the calling thread role `r` for the scope's lifetime, for work that
// belongs to that role while no thread of it can run (a plug-in started or
// stopped before it is published or after it is retired). Nests.
class RoleScope {
 public:
  explicit RoleScope(ThreadRole r) noexcept : was_(threadRole()) { setThreadRole(r); }
  ~RoleScope() { setThreadRole(was_); }
  RoleScope(const RoleScope&) = delete;
  RoleScope& operator=(const RoleScope&) = delete;

 private:
  ThreadRole was_;
};

// Sets flush-to-zero and denormals-are-zero for the calling thread.
// Call at the start of every thread that runs signal blocks.
void disableDenormals() noexcept;

// What the scheduler granted a thread that asked for real-time priority.
struct SchedGrant {
  enum Kind : std::uint8_t { Normal, Nice, Realtime } kind = Normal;
  int value = 0;  // the FIFO priority, or the nice value
};

inline constexpr int kRealtimePriority = 10;
inline constexpr int kAudioNice = -11;

// A service that raises a thread's scheduling on the process's behalf (on a
// desktop, RealtimeKit): asked for SCHED_FIFO at `priority`, or else nice
// `nice`, for thread `tid`; answers what the thread now has.
using RealtimeBroker = SchedGrant (*)(pid_t tid, int priority, int nice);
// Set once at program start, before any audio thread asks.
void setRealtimeBroker(RealtimeBroker broker) noexcept;

// Asks for SCHED_FIFO at kRealtimePriority for the calling thread (not
// inherited by children); when refused (no RLIMIT_RTPRIO, no CAP_SYS_NICE),
// asks the broker when one is set; then for nice kAudioNice; when that is
// refused too, stays as it is. Never fails. May wait for the broker: call it
// before the thread starts its audio work.
SchedGrant requestRealtime() noexcept;
// What the kernel reports for thread `tid` now (0: the calling thread): FIFO
// and its priority whether or not children inherit it, else a raised nice.
SchedGrant schedOf(pid_t tid) noexcept;
// "real-time FIFO 10", "nice -11" or "normal priority".
std::string schedText(SchedGrant g);

// Marks the calling thread as doing audio work for the scope's lifetime.
// Nests. Lock-free and allocation-free.
class AudioWork {
 public:
  AudioWork() noexcept;
  ~AudioWork();
  AudioWork(const AudioWork&) = delete;
  AudioWork& operator=(const AudioWork&) = delete;
};

// True inside an AudioWork scope on this thread.
bool inAudioWork() noexcept;

}  // namespace base
