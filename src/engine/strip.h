// The channel strip: one block of a channel's captured audio through low cut,
// equaliser, pre-fader listening, input gain x fader x pan, meter and sends
// into the channel's rings.
//
// Thread contract: feedChannel runs on the thread that delivers the channel's
// audio (own device, shared device, application capture or network receive
// task), one at a time per channel, inside a period of that thread's
// base::Reader of the engine's reclaimer. It takes no lock, allocates
// nothing and makes no system call. Control code never calls it.
#pragma once

#include <span>

namespace engine {

struct Engine;
struct channel;

// samples: interleaved stereo at the engine rate; only read.
void feedChannel(Engine& e, channel& ch, std::span<const float> samples) noexcept;

}  // namespace engine
