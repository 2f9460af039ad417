// The engine's window onto the sound devices: device lists for the page
// (outputs, inputs and a loopback entry per output), identifier texts back to
// identifiers, channel counts through a 20-second cache, and the settings
// with which every engine device is opened (device_open.h).
//
// Identifier text: 512 lower-case hex digits of the 256-byte identifier,
// compared exactly. The program's own tap devices ("Sorvane X Tap", or an
// identifier beginning "io.quorin.sorvanex.tap.") are left out of the lists
// but still offered as loopback entries.
//
// Thread contract: every method may be called from any control thread, also
// with the engine lock held; nothing here takes the engine lock or waits for
// audio. Lock order: chanMu before enumMu; neither is held while another lock
// of the program is taken. Both are held across waits for the server (up to
// its limit): a thread with a base::WaitBudget takes them within it, or
// fails the call with the server's "Timeout" (a channel count reads 0,
// uncached). The device lists and the default output's name are bounded by
// one query limit in all.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "engine/config.h"
#include "platform/pulse/context.h"
#include "platform/pulse/device.h"
#include "platform/pulse/types.h"

namespace engine {

using pulse::DeviceType;

inline constexpr char kTapName[] = "Sorvane X Tap";
inline constexpr char kTapIDPrefix[] = "io.quorin.sorvanex.tap.";
inline constexpr auto kChannelCacheAge = std::chrono::seconds(20);

// Both device lists from one enumeration of each kind, with the records
// they came from (where each device's sound goes: pulse::DeviceRecord).
struct DeviceLists {
  std::vector<DeviceInfo> outs;
  std::vector<DeviceInfo> ins;  // capture devices, then loopback entries
  std::vector<pulse::DeviceRecord> sinks, sources;
};

class Context {
 public:
  // Opens the server connection; failure is "audio context: <server text>".
  // Devices open natively in PipeWire's graph when the server is PipeWire,
  // unless `choice` forces libpulse (pulse::Context::init).
  static base::Result<std::unique_ptr<Context>> NewContext(pulse::LayerChoice choice = pulse::LayerChoice::Auto,
                                                           base::Clock& clock = base::systemClock());
  // A context over any enumerator (tests); it opens no devices.
  Context(std::unique_ptr<pulse::Enumerator> e, base::Clock& clock);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Closes the connection; a second call does nothing. Every device opened
  // through this context must be gone first.
  void Close();

  // The layer devices open on; Pulse for a test enumerator or once closed.
  pulse::Layer layer();
  // Why the devices of a PipeWire server open on libpulse (see
  // pulse::Context::nativeWhy); empty otherwise.
  std::string layerWhy();

  base::Result<std::vector<DeviceInfo>> OutputDevices();
  // Capture devices, then the loopback entries.
  base::Result<std::vector<DeviceInfo>> InputDevices();
  // One entry per playback device, tap devices included; empty on failure.
  std::vector<DeviceInfo> loopbackInputs();
  // Outputs, then inputs, as above.
  base::Result<DeviceLists> deviceLists();

  // The system default output's name (its description); empty when there is
  // none or the server cannot be asked (default_output.cpp).
  std::string defaultOutputName();
  // Makes the output with this name the system default: an output named
  // exactly so, else the first whose name contains it in any letter case.
  // True only when the server then reports it as the default; false for an
  // empty name, no match or a context without a server.
  bool setDefaultOutput(const std::string& name);
  // `f` runs whenever the server's devices or defaults change (on the
  // server connection's thread: it may only note the fact). nullptr: none.
  void onDeviceChange(std::function<void()> f);

  // The identifier whose text equals `text` among the current devices of
  // `type`; "device not found: <text>" otherwise (the empty text never matches).
  base::Result<pulse::DeviceID> findDeviceID(DeviceType type, const std::string& text);
  // Largest channel count of the device's native formats; 0 on failure.
  std::int64_t deviceChannels(DeviceType type, const pulse::DeviceID& id);
  // deviceChannels through the 20-second cache (failures are cached too).
  std::int64_t cachedChannels(DeviceType type, const pulse::DeviceID& id);
  // Diagnostic: "%d Formate:" and " [fmt=%d ch=%d sr=%d]" per native format.
  std::string DebugFormats(bool playback, const std::string& text);

  base::Result<std::vector<pulse::DeviceRecord>> devices(DeviceType type);
  base::Result<pulse::DeviceRecord> deviceInfo(DeviceType type, const pulse::DeviceID& id);

  // Makes a device on the server connection, under the context's lock so
  // that Close() cannot run meanwhile: "audio context closed" once closed or
  // when the context runs on a test enumerator.
  base::Result<std::unique_ptr<pulse::Device>> initDevice(const pulse::DeviceConfig& cfg);
  // Runs `f` on the server connection under the context's lock (other
  // server questions: application streams, modules); "audio context closed"
  // as for initDevice.
  base::Result<> withServer(const std::function<base::Result<>(pulse::Context&)>& f);

 private:
  struct chanKey {
    DeviceType kind;
    pulse::DeviceID id;
    auto operator<=>(const chanKey&) const = default;
  };
  struct chanEntry {
    std::int64_t n = 0;
    base::Clock::time_point at;
  };

  std::vector<DeviceInfo> listed(const std::vector<pulse::DeviceRecord>& recs, DeviceType type);

  base::Clock& clock_;
  std::timed_mutex enumMu_;  // serialises every enumeration and information query
  std::unique_ptr<pulse::Enumerator> ctx_;  // enumMu_; absent once closed
  pulse::Context* native_ = nullptr;        // enumMu_; the same object when real
  std::atomic<pulse::Layer> layer_{pulse::Layer::Pulse};  // native_'s, set with it
  std::string layerWhy_;                                  // enumMu_
  std::timed_mutex chanMu_;
  std::map<chanKey, chanEntry> chanCache_;  // chanMu_
};

// Hex text of an identifier, and whether a device is one of our tap devices.
std::string idText(const pulse::DeviceID& id);
bool isTapDevice(const std::string& name, const std::string& idText);

}  // namespace engine
