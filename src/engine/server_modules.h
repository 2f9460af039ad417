// The server's own name of the default output, and server modules the
// program loads for itself (the virtual cable) and unloads again, asked over
// the context's server connection.
//
// Thread contract: control threads, as for Context (each call waits at most
// the server's query limit).
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "engine/context.h"

namespace engine {

// The server's name of the default output; empty when there is none or the
// server cannot be asked.
std::string defaultSinkName(Context& ac);
// Makes the output with this server name the default; the server's error,
// or "audio context closed".
base::Result<> setDefaultSinkName(Context& ac, const std::string& name);
// Loads `module` with `args`: the module's index, the server's error, or
// "audio context closed".
base::Result<std::uint32_t> loadServerModule(Context& ac, const std::string& module, const std::string& args);
// Unloads the module; the server's error when it refuses.
base::Result<> unloadServerModule(Context& ac, std::uint32_t index);
// A loaded module: its name and the arguments it was loaded with.
struct ServerModule {
  std::string name;
  std::string args;
};
// The module at `index`: the server's error when there is none, or "audio
// context closed".
base::Result<ServerModule> serverModule(Context& ac, std::uint32_t index);

}  // namespace engine
