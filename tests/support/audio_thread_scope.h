// A test thread standing in for an audio thread for the scope's lifetime: it
// holds the audio role, which the strip, the renders, the plug-in host and
// the reclaimer's readers check at their entry, and does audio work, so that
// what it allocates is counted (support/alloc_counter.h). Nests.
//
// Keep control calls (adding channels, setting buses, reading levels) out of
// the scope: they refuse to run on an audio thread.
#pragma once

#include "base/rt.h"

namespace testsupport {

class AudioThreadScope {
 public:
  AudioThreadScope() noexcept = default;
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;

 private:
  base::RoleScope role_{base::ThreadRole::Audio};
  base::AudioWork work_;
};

}  // namespace testsupport
