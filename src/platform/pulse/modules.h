// Server modules the program loads for itself (the virtual cable) and
// unloads again.
//
// Thread contract: control threads (each call waits at most kQueryLimit).
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/pulse/context.h"

namespace pulse {

// Loads `name` with `args`; the module's index, or the server's error.
base::Result<std::uint32_t> loadModule(Context& ctx, const std::string& name, const std::string& args);
// Unloads the module; the server's error when it refuses.
base::Result<> unloadModule(Context& ctx, std::uint32_t index);

// A loaded module as the server reports it.
struct ModuleInfo {
  std::string name;
  std::string args;
};
// The module at `index`; the server's error when there is none.
base::Result<ModuleInfo> moduleInfo(Context& ctx, std::uint32_t index);

}  // namespace pulse
