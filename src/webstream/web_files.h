// The built-in web folder: the listener pages (templates), their script and
// style, the browser Opus decoder and the keep-awake clip, built by the
// page's build and embedded in the program.
// Threads: any; the data is constant.
#pragma once

#include <string_view>

namespace webstream::web {

struct File {
  std::string_view name;  // "player.html", ...
  std::string_view type;  // Content-Type
  std::string_view data;
};

// The file named `name` (no folder), or nullptr.
const File* find(std::string_view name);

}  // namespace webstream::web
