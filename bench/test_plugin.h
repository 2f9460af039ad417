// The test plug-in module the plug-in benchmarks load. It is found from the
// benchmark program's own place in the build folder (bench/<module>/ beside
// tests/clap/plugins/), not from a path in the compile flags, so a build in
// another folder reuses the compiler cache. Empty when the tests were not
// built: those benchmarks then report a skip.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace benchsupport {

inline const std::string& testPlugin() {
  static const std::string path = [] {
#ifdef SORV_TEST_PLUGIN
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return (exe.parent_path() / "../../tests/clap/plugins/test_plugins.clap").lexically_normal().string();
#endif
    return std::string();
  }();
  return path;
}

}  // namespace benchsupport
