/*
 * Keeps per-thread role tags and audio-work depth plus one process-wide broker pointer, and asks
 * the kernel for scheduling. requestRealtime tries SCHED_FIFO directly, then the broker, then a
 * negative nice, and keeps the first that succeeds; schedOf reads back what a thread has.
 */
#include "base/rt.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace base {

namespace {
// Thread-local, so each thread reads Unknown until it calls setThreadRole.
thread_local ThreadRole tRole = ThreadRole::Unknown;
thread_local int tAudioDepth = 0;
// Atomic, so a thread asking for priority reads a whole pointer even while setRealtimeBroker
// stores one.
std::atomic<RealtimeBroker> gBroker{nullptr};
}  // namespace

void setRealtimeBroker(RealtimeBroker broker) noexcept { gBroker.store(broker); }

void setThreadRole(ThreadRole r) noexcept { tRole = r; }
ThreadRole threadRole() noexcept { return tRole; }

const char* roleName(ThreadRole r) noexcept {
  switch (r) {
    case ThreadRole::Unknown: return "Unknown";
    case ThreadRole::Main: return "Main";
    case ThreadRole::Control: return "Control";
    case ThreadRole::Audio: return "Audio";
    case ThreadRole::Network: return "Network";
    case ThreadRole::Web: return "Web";
    case ThreadRole::PluginGui: return "PluginGui";
  }
  return "?";
}

void disableDenormals() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

SchedGrant requestRealtime() noexcept {
  const pid_t tid = gettid();
  sched_param p{};
  p.sched_priority = kRealtimePriority;
  // sched_setscheduler on a thread id sets that thread only; the reset flag
  // keeps a child process from inheriting real-time priority.
  if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0) {
    return {SchedGrant::Realtime, kRealtimePriority};
  }
  if (RealtimeBroker broker = gBroker.load()) {
    // A broker that answers Normal counts as a refusal, and the nice fallback below is still
    // tried.
    if (const SchedGrant g = broker(tid, kRealtimePriority, kAudioNice); g.kind != SchedGrant::Normal) return g;
  }
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kAudioNice) == 0) {
    return {SchedGrant::Nice, kAudioNice};
  }
  return {};
}

SchedGrant schedOf(pid_t tid) noexcept {
  sched_param p{};
  // The policy carries the reset-on-fork flag of a grant that children do
  // not inherit.
  const int policy = sched_getscheduler(tid);
  if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO && sched_getparam(tid, &p) == 0) {
    return {SchedGrant::Realtime, p.sched_priority};
  }
  // getpriority can return -1 as a real nice value, so errno is cleared first and checked instead
  // of the result; only a negative nice counts as raised.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0 && nice < 0) return {SchedGrant::Nice, nice};
  return {};
}

std::string schedText(SchedGrant g) {
  switch (g.kind) {
    case SchedGrant::Realtime: return "real-time FIFO " + std::to_string(g.value);
    case SchedGrant::Nice: return "nice " + std::to_string(g.value);
    default: return "normal priority";
  }
}

// A counter rather than a flag lets scopes nest: two nested scopes give depth 2, and inAudioWork
// stays true until both end.
AudioWork::AudioWork() noexcept { ++tAudioDepth; }
AudioWork::~AudioWork() { --tAudioDepth; }
bool inAudioWork() noexcept { return tAudioDepth > 0; }

}  // namespace base
