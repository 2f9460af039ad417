// Real-time scheduling granted by RealtimeKit, the system service through
// which desktops give audio threads SCHED_FIFO (or a raised nice value)
// without the user holding real-time limits or privileges.
//
// The service grants a thread only to a process whose RLIMIT_RTTIME is at
// most its own ceiling, so the limit is lowered to that ceiling first (a
// real-time thread of ours blocks every period, far below it).
//
// Thread contract: any thread; waits for the system bus (at most about a
// second), so a thread asks before it starts audio work.
#pragma once

#include <sys/types.h>

#include "base/rt.h"

namespace desktop {

// Asks for SCHED_FIFO at `priority` (lowered to the service's maximum) for
// thread `tid` of this process, else for nice `nice` (raised to the
// service's minimum). Answers what the kernel reports for the thread
// afterwards, Normal when there is no service or it refused. Fits
// base::RealtimeBroker.
base::SchedGrant RealtimeKitGrant(pid_t tid, int priority, int nice);

}  // namespace desktop
