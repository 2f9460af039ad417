// Which developer self-tests the environment asks for at start-up:
// SOV_AUTOGUI when not empty (its value is the vendor text to look for),
// SOV_AUTOSTATE and SOV_AUTOSCK when exactly "1".
//
// Thread contract: any thread (reads the environment).
#pragma once

#include <string>

namespace app {

struct SelfTests {
  bool gui = false;
  std::string guiVendor;
  bool state = false;
  bool sck = false;
  bool operator==(const SelfTests&) const = default;
};

SelfTests selfTestsFromEnv();

}  // namespace app
