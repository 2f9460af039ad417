/*
 * Reads the self-test switches from environment variables on each call; an unset variable reads as
 * empty and selects nothing.
 */
#include "app/self_tests.h"

#include <cstdlib>
#include <string_view>

namespace app {

namespace {
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

SelfTests selfTestsFromEnv() {
  SelfTests t;
  t.guiVendor = env("SOV_AUTOGUI");
  t.gui = !t.guiVendor.empty();
  // Only exactly "1" counts; "true" or "yes" leave the switch off.
  t.state = env("SOV_AUTOSTATE") == "1";
  t.sck = env("SOV_AUTOSCK") == "1";
  return t;
}

}  // namespace app
