// The per-user configuration folder "SorvaneX" under $XDG_CONFIG_HOME
// (default ~/.config) and the paths of the files in it.
//
// Thread contract: any thread. Every call creates the folder (with missing
// parents, mode 0755) and ignores a failure to do so; the file operations
// that follow then fail and count as a missing file.
#pragma once

#include <filesystem>
#include <string_view>

namespace app {

// The folder; empty when neither XDG_CONFIG_HOME nor HOME names a folder.
std::filesystem::path configDir();

// configDir() / name; without a folder, the name alone (relative to the
// working folder).
std::filesystem::path configFile(std::string_view name);

}  // namespace app
