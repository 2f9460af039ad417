// This computer's addresses and names: the LAN addresses shown to the user,
// and the check that a request's Host header names this machine (so a web
// page cannot reach the remote control through a name of its own that it
// points at 127.0.0.1).
//
// Thread contract: any thread; each call reads the interfaces anew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// IPv4 addresses (also IPv4-mapped ones) of every interface that is up and
// not loopback, in interface order, without link-local 169.254.0.0/16.
std::vector<std::string> lanIPv4s();

// Host header value (with or without port) naming this machine: "localhost"
// or a loopback address; with `allInterfaces` (a server listening on every
// interface) also the host name (also with ".local") or an address of one of
// its interfaces.
bool isThisMachine(std::string_view hostHeader, bool allInterfaces);

}  // namespace app
