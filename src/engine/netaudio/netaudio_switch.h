// Network audio's one switch: on, it starts the stream directory (and with it
// the peer prober), every bus sender, the virtual clocks of device-less
// buses that send, and every network channel's receiver; off, it stops them
// all and empties the directory.
//
// Thread contract: control threads; SetNetEnabled and NetBusy take the
// engine lock (NetBusy only while network audio is on).
#pragma once

namespace engine {

struct Engine;

void SetNetEnabled(Engine& e, bool on);
// Network audio is on and a bus sends or a channel receives.
bool NetBusy(Engine& e);

}  // namespace engine
