// File permissions as an ordinary user meets them, for tests that run as
// root (CI does): root's override of them (CAP_DAC_OVERRIDE) is dropped for
// one thread alone, the rest of the test program keeps it.
//
// Thread contract: test threads.
#pragma once

#include <functional>

namespace testsupport {

// Runs `f` on a new thread that may not write what file permissions refuse
// it; false (and `f` not run) when the override cannot be dropped there.
bool withoutFileOverride(const std::function<void()>& f);

// Drops the override for the calling thread; false when that cannot be done.
bool dropFileOverride();

}  // namespace testsupport
