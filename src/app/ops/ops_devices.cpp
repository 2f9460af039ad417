// The device lists of the audio context, which exist without the engine
// but not without the context.
#include "app/app.h"
#include "engine/context.h"

namespace app {

namespace {

const base::Error kNoAudio{"audio not available"};

}  // namespace

base::Result<std::vector<engine::DeviceInfo>> App::ListOutputDevices() {
  auto ac = actx.load();
  if (!ac) return kNoAudio;
  return ac->OutputDevices();
}

base::Result<std::vector<engine::DeviceInfo>> App::ListInputDevices() {
  auto ac = actx.load();
  if (!ac) return kNoAudio;
  return ac->InputDevices();
}

}  // namespace app
