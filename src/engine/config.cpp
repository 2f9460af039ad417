/*
 * Converts the engine's records (FX slot, channel, bus, cue and device info) to and from JSON,
 * field by field under fixed keys. It also holds the send-level and network-identity helpers that
 * the channel code uses. Writing passes floating values through finiteOr0 and leaves optional
 * fields out through writeUnlessEmpty. Reading goes through base::recordObject and readField per
 * key, except busSends, which is parsed from its decimal-text keys. The templates are instantiated
 * at the end for nlohmann::json and nlohmann::ordered_json, so other files link to these
 * definitions without seeing them.
 */
#include "engine/config.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace engine {

using base::finiteOr0;
using base::readField;
using base::writeUnlessEmpty;

namespace {

// Returns a copy of v with each element passed through finiteOr0, keeping length and order, so the
// record itself is left untouched.
std::vector<double> finiteList(const std::vector<double>& v) {
  std::vector<double> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(finiteOr0(x));
  return out;
}

// Keys are kept as they are; only the values pass through finiteOr0.
std::map<std::string, double> finiteMap(const std::map<std::string, double>& m) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : m) out.emplace(k, finiteOr0(v));
  return out;
}

// busSends: an object keyed by the bus index as decimal text.
template <class J>
J sendsToJson(const std::map<std::int64_t, double>& m) {
  // Bus 2 at -6 dB becomes {"2": -6}. Values are not clamped here, so a stored -80 is written as
  // -80 and is clamped only later, when sendDB reads it.
  J o = J::object();
  for (const auto& [bus, db] : m) o[std::to_string(bus)] = finiteOr0(db);
  return o;
}

template <class Obj>
std::map<std::int64_t, double> sendsFromJson(const Obj& obj) {
  std::map<std::int64_t, double> out;
  auto it = obj.find("busSends");
  if (it == obj.end() || it->second.is_null()) return out;
  for (const auto& [key, val] : base::recordObject(it->second)) {
    std::int64_t bus = 0;
    const char* end = key.data() + key.size();
    auto [p, ec] = std::from_chars(key.data(), end, bus);
    if (ec != std::errc() || p != end) continue;  // not a bus index: ignored
    // A null value counts as 0 dB, which sendDB reads as unity. The keys "1" and "01" both parse
    // to bus 1, so whichever is iterated later wins.
    out[bus] = val.is_null() ? 0.0 : val.template get<double>();
  }
  return out;
}

// The fields a bus and the cue share, in their common order: device, fader,
// mute and graphic equaliser.
template <class J, class R>
void outputHeadToJson(J& j, const R& v) {
  // These fields are written before the type's own fields, so a bus and the cue share the same
  // leading key order in an ordered_json.
  j["deviceId"] = v.deviceId;
  j["deviceName"] = v.deviceName;
  j["faderDB"] = finiteOr0(v.faderDB);
  j["mute"] = v.mute;
  j["eqMode"] = v.eqMode;
  j["eqGains"] = finiteList(v.eqGains);
  j["eqEnabled"] = v.eqEnabled;
}

template <class Obj, class R>
void outputHeadFromJson(const Obj& o, R& v) {
  readField(o, "deviceId", v.deviceId);
  readField(o, "deviceName", v.deviceName);
  readField(o, "faderDB", v.faderDB);
  readField(o, "mute", v.mute);
  readField(o, "eqMode", v.eqMode);
  readField(o, "eqGains", v.eqGains);
  readField(o, "eqEnabled", v.eqEnabled);
}

}  // namespace

// A name wins over the address: netName "mix" gives "n:mix", while an empty name with netAddr
// "host" and port 5004 gives "a:host:5004". The two prefixes keep a name from ever equalling an
// address form. Channel updates compare this value to decide whether to restart the receiver and
// whether the resolved address fields carry over.
std::string ChannelConfig::netIdentity() const {
  if (!netName.empty()) return "n:" + netName;
  return fmt::format("a:{}:{}", netAddr, netPort);
}

// Non-finite input and both zeros return +0, so -0.0 is normalised. Anything else is clamped to
// -60..+6 dB: -80 gives -60, 9 gives 6, and -12 stays -12.
double clampSendDB(double db) {
  if (!std::isfinite(db) || db == 0) return 0;
  return std::clamp(db, -60.0, 6.0);
}

// A bus with no entry sends at 0 dB.
double ChannelConfig::sendDB(std::int64_t bus) const {
  auto it = busSends.find(bus);
  return it == busSends.end() ? 0 : clampSendDB(it->second);
}

// An empty name, params or state is left out, and param values go through finiteOr0 before the
// emptiness check.
template <base::JsonValue J>
void to_json(J& j, const FXSlot& v) {
  j = J::object();
  j["path"] = v.path;
  j["id"] = v.id;
  writeUnlessEmpty(j, "name", v.name);
  writeUnlessEmpty(j, "params", finiteMap(v.params));
  writeUnlessEmpty(j, "state", v.state);
}

template <base::JsonValue J>
void from_json(const J& j, FXSlot& v) {
  const auto& o = base::recordObject(j);
  readField(o, "path", v.path);
  readField(o, "id", v.id);
  readField(o, "name", v.name);
  readField(o, "params", v.params);
  readField(o, "state", v.state);
}

template <base::JsonValue J>
void to_json(J& j, const ChannelConfig& v) {
  j = J::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["deviceId"] = v.deviceId;
  j["deviceName"] = v.deviceName;
  j["isLoopback"] = v.isLoopback;
  j["sckPid"] = v.sckPid;
  j["sckAppName"] = v.sckAppName;
  writeUnlessEmpty(j, "fxChain", v.fxChain);
  j["gainDB"] = finiteOr0(v.gainDB);
  j["gainEnabled"] = v.gainEnabled;
  j["pan"] = finiteOr0(v.pan);
  j["panEnabled"] = v.panEnabled;
  j["faderDB"] = finiteOr0(v.faderDB);
  j["faderEnabled"] = v.faderEnabled;
  j["eqMode"] = v.eqMode;
  j["eqGains"] = finiteList(v.eqGains);
  j["eqEnabled"] = v.eqEnabled;
  j["mute"] = v.mute;
  j["solo"] = v.solo;
  // Assignments are written as held, including repeats and out-of-range indices; the channel code
  // filters them when it builds rings.
  j["busAssignments"] = v.busAssignments;
  // Sends are written only when some exist, and reading a record back without the key gives the
  // same empty map.
  if (!v.busSends.empty()) j["busSends"] = sendsToJson<J>(v.busSends);
  writeUnlessEmpty(j, "talkback", v.talkback);
  j["lowCut"] = v.lowCut;
  j["lowCutHz"] = finiteOr0(v.lowCutHz);
  j["lowCutSlope"] = v.lowCutSlope;
  writeUnlessEmpty(j, "meterLufs", v.meterLufs);
  writeUnlessEmpty(j, "netName", v.netName);
  writeUnlessEmpty(j, "netAddr", v.netAddr);
  writeUnlessEmpty(j, "netPort", v.netPort);
  writeUnlessEmpty(j, "netRate", v.netRate);
  writeUnlessEmpty(j, "netChans", v.netChans);
  writeUnlessEmpty(j, "netBits", v.netBits);
  writeUnlessEmpty(j, "netBufMs", v.netBufMs);
  writeUnlessEmpty(j, "netDirect", v.netDirect);
  writeUnlessEmpty(j, "inChan", v.inChan);
  writeUnlessEmpty(j, "inMono", v.inMono);
}

template <base::JsonValue J>
void from_json(const J& j, ChannelConfig& v) {
  const auto& o = base::recordObject(j);
  readField(o, "id", v.id);
  readField(o, "name", v.name);
  readField(o, "deviceId", v.deviceId);
  readField(o, "deviceName", v.deviceName);
  readField(o, "isLoopback", v.isLoopback);
  readField(o, "sckPid", v.sckPid);
  readField(o, "sckAppName", v.sckAppName);
  readField(o, "fxChain", v.fxChain);
  readField(o, "gainDB", v.gainDB);
  readField(o, "gainEnabled", v.gainEnabled);
  readField(o, "pan", v.pan);
  readField(o, "panEnabled", v.panEnabled);
  readField(o, "faderDB", v.faderDB);
  readField(o, "faderEnabled", v.faderEnabled);
  readField(o, "eqMode", v.eqMode);
  readField(o, "eqGains", v.eqGains);
  readField(o, "eqEnabled", v.eqEnabled);
  readField(o, "mute", v.mute);
  readField(o, "solo", v.solo);
  readField(o, "busAssignments", v.busAssignments);
  // busSends is assigned whole rather than through readField, so a record without busSends clears
  // every send that v held.
  v.busSends = sendsFromJson(o);
  readField(o, "talkback", v.talkback);
  readField(o, "lowCut", v.lowCut);
  readField(o, "lowCutHz", v.lowCutHz);
  readField(o, "lowCutSlope", v.lowCutSlope);
  readField(o, "meterLufs", v.meterLufs);
  readField(o, "netName", v.netName);
  readField(o, "netAddr", v.netAddr);
  readField(o, "netPort", v.netPort);
  readField(o, "netRate", v.netRate);
  readField(o, "netChans", v.netChans);
  readField(o, "netBits", v.netBits);
  readField(o, "netBufMs", v.netBufMs);
  readField(o, "netDirect", v.netDirect);
  readField(o, "inChan", v.inChan);
  readField(o, "inMono", v.inMono);
}

template <base::JsonValue J>
void to_json(J& j, const BusConfig& v) {
  j = J::object();
  j["index"] = v.index;
  j["name"] = v.name;
  outputHeadToJson(j, v);
  writeUnlessEmpty(j, "peqOn", v.peqOn);
  writeUnlessEmpty(j, "peq", v.peq);
  // finiteOr0 runs before writeUnlessEmpty, so the emptiness check sees the sanitised value rather
  // than a non-finite one.
  writeUnlessEmpty(j, "peqPreamp", finiteOr0(v.peqPreamp));
  j["delayMS"] = finiteOr0(v.delayMS);
  writeUnlessEmpty(j, "xoverMode", v.xoverMode);
  writeUnlessEmpty(j, "xoverFreq", finiteOr0(v.xoverFreq));
  writeUnlessEmpty(j, "xoverFreq2", finiteOr0(v.xoverFreq2));
  writeUnlessEmpty(j, "xoverSlope", v.xoverSlope);
  j["limiterOff"] = v.limiterOff;
  writeUnlessEmpty(j, "meterLufs", v.meterLufs);
  j["fxPath"] = v.fxPath;
  j["fxId"] = v.fxId;
  writeUnlessEmpty(j, "fxParams", finiteMap(v.fxParams));
  writeUnlessEmpty(j, "fxChain", v.fxChain);
  writeUnlessEmpty(j, "netOut", v.netOut);
  writeUnlessEmpty(j, "netName", v.netName);
  writeUnlessEmpty(j, "netAddr", v.netAddr);
  writeUnlessEmpty(j, "netPort", v.netPort);
  writeUnlessEmpty(j, "netMulticast", v.netMulticast);
  writeUnlessEmpty(j, "webOut", v.webOut);
  writeUnlessEmpty(j, "outChan", v.outChan);
  writeUnlessEmpty(j, "outMono", v.outMono);
}

template <base::JsonValue J>
void from_json(const J& j, BusConfig& v) {
  const auto& o = base::recordObject(j);
  readField(o, "index", v.index);
  readField(o, "name", v.name);
  outputHeadFromJson(o, v);
  readField(o, "peqOn", v.peqOn);
  readField(o, "peq", v.peq);
  readField(o, "peqPreamp", v.peqPreamp);
  readField(o, "delayMS", v.delayMS);
  readField(o, "xoverMode", v.xoverMode);
  readField(o, "xoverFreq", v.xoverFreq);
  readField(o, "xoverFreq2", v.xoverFreq2);
  readField(o, "xoverSlope", v.xoverSlope);
  readField(o, "limiterOff", v.limiterOff);
  readField(o, "meterLufs", v.meterLufs);
  readField(o, "fxPath", v.fxPath);
  readField(o, "fxId", v.fxId);
  readField(o, "fxParams", v.fxParams);
  readField(o, "fxChain", v.fxChain);
  readField(o, "netOut", v.netOut);
  readField(o, "netName", v.netName);
  readField(o, "netAddr", v.netAddr);
  readField(o, "netPort", v.netPort);
  readField(o, "netMulticast", v.netMulticast);
  readField(o, "webOut", v.webOut);
  readField(o, "outChan", v.outChan);
  readField(o, "outMono", v.outMono);
}

// The cue carries only the shared output head plus limiterOff.
template <base::JsonValue J>
void to_json(J& j, const CueConfig& v) {
  j = J::object();
  outputHeadToJson(j, v);
  j["limiterOff"] = v.limiterOff;
}

template <base::JsonValue J>
void from_json(const J& j, CueConfig& v) {
  const auto& o = base::recordObject(j);
  outputHeadFromJson(o, v);
  readField(o, "limiterOff", v.limiterOff);
}

// channels is left out when empty.
template <base::JsonValue J>
void to_json(J& j, const DeviceInfo& v) {
  j = J::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["isDefault"] = v.isDefault;
  j["isLoopback"] = v.isLoopback;
  writeUnlessEmpty(j, "channels", v.channels);
}

template <base::JsonValue J>
void from_json(const J& j, DeviceInfo& v) {
  const auto& o = base::recordObject(j);
  readField(o, "id", v.id);
  readField(o, "name", v.name);
  readField(o, "isDefault", v.isDefault);
  readField(o, "isLoopback", v.isLoopback);
  readField(o, "channels", v.channels);
}

// These are explicit instantiations: each of the five record types below gets to_json and
// from_json for both nlohmann::json and nlohmann::ordered_json, twenty in all.
#define SORV_RECORD_JSON(T, J)             \
  template void to_json(J&, const T&);     \
  template void from_json(const J&, T&);
#define SORV_RECORD_JSON_BOTH(T)                 \
  SORV_RECORD_JSON(T, nlohmann::json)            \
  SORV_RECORD_JSON(T, nlohmann::ordered_json)
SORV_RECORD_JSON_BOTH(FXSlot)
SORV_RECORD_JSON_BOTH(ChannelConfig)
SORV_RECORD_JSON_BOTH(BusConfig)
SORV_RECORD_JSON_BOTH(CueConfig)
SORV_RECORD_JSON_BOTH(DeviceInfo)

}  // namespace engine
