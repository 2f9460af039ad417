#include "base/rt.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace base {

namespace {
thread_local ThreadRole tRole = ThreadRole::Unknown;
thread_local int tAudioDepth = 0;
}  // namespace

void setThreadRole(ThreadRole r) noexcept { tRole = r; }
ThreadRole threadRole() noexcept { return tRole; }

void disableDenormals() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

AudioWork::AudioWork() noexcept { ++tAudioDepth; }
AudioWork::~AudioWork() { --tAudioDepth; }
bool inAudioWork() noexcept { return tAudioDepth > 0; }

}  // namespace base
