// Plug-in states are outside input: reading any bytes gives only the four
// known attributes with values free of quotation marks, and a state built
// from what was read reads back to the same algorithm and level texts.
#include "app/files/airwindows_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto attrs = app::awParseState({data, size});
  for (const auto& [key, value] : attrs) {
    if (key != "currentProcessorName" && key != "inlev" && key != "outlev" &&
        key != "monoBehaviour") {
      std::abort();
    }
    if (value.find('"') != std::string::npos) std::abort();
  }
  const auto it = attrs.find("currentProcessorName");
  const std::string name = it == attrs.end() ? "X" : it->second;
  const auto again = app::awParseState(app::awBuildState(name, {}, attrs));
  if (again.at("currentProcessorName") != name) std::abort();
  for (const char* key : {"inlev", "outlev", "monoBehaviour"}) {
    const auto was = attrs.find(key);
    if (was != attrs.end() && !was->second.empty() && again.at(key) != was->second) std::abort();
  }
  return 0;
}
