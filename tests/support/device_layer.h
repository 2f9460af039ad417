// The device layer live tests open their devices on: the context's own
// choice (natively in PipeWire's graph when the server is PipeWire), or
// libpulse when SORV_TEST_LAYER=pulse, as settings.json's forcePulse does for
// the program: a second run of the device and engine tests on PipeWire that
// way keeps libpulse on PipeWire covered.
//
// Thread contract: any test thread.
#pragma once

#include <cstdlib>
#include <string_view>

#include "platform/pulse/context.h"

namespace testsupport {

inline pulse::LayerChoice deviceLayer() {
  const char* v = std::getenv("SORV_TEST_LAYER");
  return v && std::string_view(v) == "pulse" ? pulse::LayerChoice::Pulse : pulse::LayerChoice::Auto;
}

}  // namespace testsupport
