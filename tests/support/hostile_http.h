// The requests of a hostile peer that every HTTP server of the program must
// survive, as a table run against a real server: each must get its refusal
// (or answer) and leave the server answering `target` with 200.
//
// Thread contract: test threads.
#pragma once

#include <string>

namespace testsupport {

// `bodyStatus`: the answer to a small POST body with a length (413 where no
// route takes one, 200 where it is read and ignored).
void expectHostileRequestsSurvived(int port, const std::string& target, int bodyStatus);

// Slowloris from five loopback hosts (127.0.0.2-6): each opens 64 connections
// and never finishes a header. A host holding none (127.0.0.9) must still get
// `target` answered with 200 while they are held.
void expectSlowlorisLeavesOthersServed(int port, const std::string& target);

}  // namespace testsupport
