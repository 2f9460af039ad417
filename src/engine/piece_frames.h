// The largest piece of a period the renders process at once (frames). The
// strips, the buses and the cue output size their buffers for it and process
// a longer period piece by piece, so no audio thread allocates.
#pragma once

#include <cstddef>

namespace engine {

inline constexpr std::size_t kPieceFrames = 4096;

}  // namespace engine
