// Where plug-ins are looked for, the scan that lists the effects found there,
// and the resolution of a plug-in path stored in a preset.
//
// Threads: any control task (never the GUI thread). Scanning loads every
// module once through the GUI thread.
#pragma once

#include "base/result.h"
#include "clap/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace clap {

// The search folders in order: each non-empty entry of CLAP_PATH (":"
// separated), "/usr/lib/clap", and "$HOME/.clap" when HOME is set.
std::vector<std::string> DefaultSearchPaths();

// The per-user folder "$HOME/.clap", the last search folder; empty when HOME
// is not set.
std::string UserFolder();

// Whether the scan takes a file of this name as a module: from its last "."
// on it reads exactly ".clap" (case-sensitive; ".clap" alone counts).
bool IsModuleName(std::string_view fileName);

// Every effect in the default search folders, in visit order.
base::Result<std::vector<PluginDesc>> Scan();
// The same over the given folders (depth first, entries of each folder in
// lexical order; a folder or module that cannot be read contributes nothing).
// Linked folders are followed, but every real folder is entered once and
// every real module file listed once, under the first path that reached it:
// a link back up the tree adds nothing. Copies of a module are listed each.
// A module that could not be asked now (the GUI thread is held, or its init
// still runs) makes the scan an error, never a shorter list:
// "clap: the plug-ins could not all be listed: the plug-in thread is busy",
// or "...: <module path> is not responding".
base::Result<std::vector<PluginDesc>> ScanFolders(const std::vector<std::string>& folders);

// Whether path is one the scan can reach: it lies inside a search folder
// as written (any links on the way are followed, as the scan follows them;
// a path with ".." in it does not count this way), or its real path lies
// inside one. Paths elsewhere, such as a link's target folder, do not.
bool InSearchFolder(const std::string& path);

// The path to load for a stored path and plug-in id: "~" expanded; the path
// itself when it exists inside a search folder; else the first scanned module
// offering id; else the expanded path. When the scan stopped before it found
// id: "clap: <id> cannot be reached: the plug-in thread is busy".
base::Result<std::string> ResolvePath(std::string_view path, std::string_view id);

}  // namespace clap
