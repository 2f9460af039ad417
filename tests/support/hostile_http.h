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

}  // namespace testsupport
