// Switching the algorithm of an Airwindows Consolidated instance without its
// editor: load a state naming the algorithm, check that the plug-in took
// it, and put the old state back when it did not.
//
// Threads: a control task (state calls wait for the plug-in GUI thread);
// the audio thread keeps processing the instance meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace clap {
class Instance;
}

namespace app {

// Empty text on success, else "invalid name", "plugin rejected the state",
// "unknown algorithm: <name>" or the error of reading the current state or
// of asking the plug-in to load the new one. The ten generic parameters start at the
// algorithm's defaults; inlev, outlev and monoBehaviour carry over.
std::string awSwitch(clap::Instance& inst, std::string_view name);

// The algorithm the instance's state names; empty when it has no state or
// the state names none.
std::string awAlgorithm(clap::Instance& inst);

}  // namespace app
