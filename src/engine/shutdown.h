// Clearing the mixer: at program end and for a new mixer (every preset
// load). The engine stays usable: SetBus and AddChannel build a new mixer.
// Kept: the channel numbering, the settings, the power mode, the network
// switch and the loudness wishes.
//
// Thread contract: control threads, without the engine lock; it takes the
// lock for its whole run except for stopping the devices (device_work.h).
#pragma once

namespace engine {

struct Engine;

void Shutdown(Engine& e);

// Program end: Shutdown, after which no device opens any more (a call still
// in flight answers "audio context closed" instead of opening one on a
// context about to close). Also run by the engine's destructor.
void Close(Engine& e);

}  // namespace engine
