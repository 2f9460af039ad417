// The configuration records that cross to the page and into presets: one
// input channel, one output bus, the cue output, one effect slot and one
// audio device, each with its JSON mapping (keys in field order; keys marked
// "omitted when empty" are left out when zero, false or empty; missing or
// null keys read as zero, false or empty; a key of the wrong kind throws
// nlohmann's type_error, which callers turn into their own error).
//
// Thread contract: plain values. Copy them when handing them out; the engine
// keeps its own under the engine lock. JSON mapping on control threads only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "dsp/peq_filter.h"

namespace engine {

// One slot of an effect chain. The engine itself writes only path and id.
struct FXSlot {
  std::string path;
  std::string id;
  std::string name;                      // omitted when empty
  std::map<std::string, double> params;  // omitted when empty
  std::string state;                     // base64; omitted when empty
  bool operator==(const FXSlot&) const = default;
};

struct ChannelConfig {
  std::int64_t id = 0;
  std::string name;
  std::string deviceId;  // "" system default, "none" no source, else a device id text
  std::string deviceName;
  bool isLoopback = false;
  std::int64_t sckPid = 0;  // 0 none, > 0 that process, < 0 all but this program
  std::string sckAppName;
  std::vector<FXSlot> fxChain;  // omitted when empty
  double gainDB = 0;
  bool gainEnabled = false;
  double pan = 0;
  bool panEnabled = false;
  double faderDB = 0;
  bool faderEnabled = false;
  std::int64_t eqMode = 0;
  std::vector<double> eqGains;
  bool eqEnabled = false;
  bool mute = false;
  bool solo = false;
  std::vector<std::int64_t> busAssignments;
  std::map<std::int64_t, double> busSends;  // bus index -> dB; omitted when empty
  bool talkback = false;                    // omitted when false
  bool lowCut = false;
  double lowCutHz = 0;
  std::int64_t lowCutSlope = 0;
  bool meterLufs = false;  // omitted when false
  std::string netName;     // network source fields: omitted when empty
  std::string netAddr;
  std::int64_t netPort = 0;
  std::int64_t netRate = 0;
  std::int64_t netChans = 0;
  std::int64_t netBits = 0;
  std::int64_t netBufMs = 0;
  bool netDirect = false;
  std::int64_t inChan = 0;  // omitted when 0
  bool inMono = false;      // omitted when false
  bool operator==(const ChannelConfig&) const = default;

  // The channel receives from the network, whatever its device fields say.
  bool isNet() const { return !netAddr.empty() || !netName.empty(); }
  // "n:<name>" or "a:<addr>:<port>".
  std::string netIdentity() const;
  // Send level into `bus` in dB: absent, exactly 0 or not a number is unity
  // (0 dB); otherwise limited to -60..+6.
  double sendDB(std::int64_t bus) const;
};

// The send-level rule for one stored value (see ChannelConfig::sendDB).
double clampSendDB(double db);

// A record's 64-bit number for a block that takes int, saturated so that it
// compares as the 64-bit value does (4294967300 stays above every mode and
// slope instead of wrapping to 4).
constexpr int saturateInt(std::int64_t v) noexcept {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

struct BusConfig {
  std::int64_t index = 0;  // 0..15
  std::string name;
  std::string deviceId;  // "" system default output, "none" no device
  std::string deviceName;
  double faderDB = 0;
  bool mute = false;
  std::int64_t eqMode = 0;
  std::vector<double> eqGains;
  bool eqEnabled = false;
  bool peqOn = false;                // omitted when false
  std::vector<dsp::PEQFilter> peq;   // omitted when empty
  double peqPreamp = 0;              // omitted when 0
  double delayMS = 0;
  std::string xoverMode;  // omitted when empty; "lp", "hp", "bp", else off
  double xoverFreq = 0;   // omitted when 0
  double xoverFreq2 = 0;  // omitted when 0
  std::int64_t xoverSlope = 0;  // omitted when 0
  bool limiterOff = false;
  bool meterLufs = false;  // omitted when false
  std::string fxPath;      // older single-effect fields
  std::string fxId;
  std::map<std::string, double> fxParams;  // omitted when empty
  std::vector<FXSlot> fxChain;             // omitted when empty
  bool netOut = false;                     // network send: omitted when empty
  std::string netName;
  std::string netAddr;
  std::int64_t netPort = 0;
  bool netMulticast = false;
  bool webOut = false;      // omitted when false
  std::int64_t outChan = 0;  // omitted when 0
  bool outMono = false;     // omitted when false
  bool operator==(const BusConfig&) const = default;
};

// No key is omitted. An empty deviceId or "none" means no cue output.
struct CueConfig {
  std::string deviceId;
  std::string deviceName;
  double faderDB = 0;
  bool mute = false;
  std::int64_t eqMode = 0;
  std::vector<double> eqGains;
  bool eqEnabled = false;
  bool limiterOff = false;
  bool operator==(const CueConfig&) const = default;
};

// One audio device in a device list.
struct DeviceInfo {
  std::string id;  // 512 lower-case hex digits of the 256-byte identifier
  std::string name;
  bool isDefault = false;
  bool isLoopback = false;
  std::int64_t channels = 0;  // omitted when 0
  bool operator==(const DeviceInfo&) const = default;
};

// JSON mappings (nlohmann::json and nlohmann::ordered_json; use the ordered
// one where key order matters).
template <base::JsonValue J> void to_json(J& j, const FXSlot& v);
template <base::JsonValue J> void from_json(const J& j, FXSlot& v);
template <base::JsonValue J> void to_json(J& j, const ChannelConfig& v);
template <base::JsonValue J> void from_json(const J& j, ChannelConfig& v);
template <base::JsonValue J> void to_json(J& j, const BusConfig& v);
template <base::JsonValue J> void from_json(const J& j, BusConfig& v);
template <base::JsonValue J> void to_json(J& j, const CueConfig& v);
template <base::JsonValue J> void from_json(const J& j, CueConfig& v);
template <base::JsonValue J> void to_json(J& j, const DeviceInfo& v);
template <base::JsonValue J> void from_json(const J& j, DeviceInfo& v);

}  // namespace engine
