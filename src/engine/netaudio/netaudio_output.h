// A bus's network output: the stream name and default group address it
// gets, the rule by which its sender is started, kept or replaced, and the
// send status the page polls.
//
// Thread contract: syncNetSender and dropNetSender run with the engine lock
// held (control tasks); NetOutputs takes it; the network switch
// (netaudio_switch.h) calls syncNetSender for every bus. The bus's `net`
// pointer is swapped atomically: the render sees the old or the new sender,
// and a replaced sender is freed through the engine's reclaimer.
#pragma once

#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/netaudio/netaudio_sender.h"

namespace engine {

struct Engine;
struct bus;

// `netName` when set; else "<host label> – <bus name>", "Bus N" standing in
// for an empty name (N = index + 1).
std::string netStreamName(const BusConfig& cfg);
// The host name up to its first dot (a leading dot is kept); "Sorvane X"
// when empty or unreadable.
std::string hostLabel();
// "239.69.b1.b0" from the FNV-1a hash of "<host name>/<index>"; a low byte 0
// or 255 becomes index + 1. `host` is the host name to hash.
std::string autoNetAddr(int index, const std::string& host);
std::string autoNetAddr(int index);

// Makes bus b's sender match its configuration and the network switch:
// kept when nothing it announces changed, else stopped and started anew.
// A multicast bus without address gets autoNetAddr, one without a port or
// with one outside 1..65535 gets 5004, written into its configuration. A start failure leaves no sender and its text in
// `netErr`. Engine lock held.
void syncNetSender(Engine& e, bus& b);
// Takes the sender out of the bus and stops it. Engine lock held.
void dropNetSender(bus& b);

// Status of every bus with a sender, by ascending index.
std::vector<NetOutInfo> NetOutputs(Engine& e);

}  // namespace engine
