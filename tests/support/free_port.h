// A loopback port for a test to hand to a server or a peer program that
// binds it later.
//
// The kernel hands out ephemeral ports (32768-60999 by default) to every
// socket bound to port 0 and every outgoing connection, so a port learnt by
// binding port 0 and closing again can be given to another test's socket
// before our server binds it ("Address already in use"). These ports are
// drawn below that range instead, where only tests that ask here choose,
// and each is checked free for TCP and UDP at once.
//
// Thread contract: any thread.
#pragma once

#include <cstdint>

namespace testsupport {

std::uint16_t freePort();

}  // namespace testsupport
