// main::netSettings: the record of "network.json", shared by network audio,
// keep-awake and browser listening, with its JSON mapping, and the one
// read-modify-write function through which every subsystem changes it.
//
// The file holds the listening access code, so it is written with mode 0600;
// it is replaced atomically (temporary file, fsync, rename), so readers
// without the lock see the old record or the new one, never a torn one.
//
// Thread contract: loadNetSettings from any thread without a lock;
// updateNetSettings from any thread: it serialises every read-modify-write
// under the network.json lock, which is held across the read, the change and
// the write; the change must not take any other lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "base/result.h"

namespace app {

struct NetSettings {
  bool enabled = false;                 // network audio switched on
  std::optional<bool> awakeAuto;        // automatic keep-awake; absent means on
  bool awakeManual = false;             // omitted when false
  std::vector<std::string> peers;       // sender peers; omitted when empty
  std::int64_t webPort = 0;             // omitted when 0
  std::string webCode;                  // omitted when empty
  bool operator==(const NetSettings&) const = default;
};

template <base::JsonValue J> void to_json(J& j, const NetSettings& v);
template <base::JsonValue J> void from_json(const J& j, NetSettings& v);

// "network.json" in the configuration folder.
std::filesystem::path netSettingsFile();

// The record of the file; missing, unreadable or not a record: all zero. A
// field of the wrong kind reads as zero, the others keep their values.
NetSettings loadNetSettings(const std::filesystem::path& file = netSettingsFile());

// Reads the record, applies `change` and writes it back, all under the lock.
// Errors (encoding or writing) leave the old file in place; callers ignore
// them as the running program keeps its new values.
using NetSettingsChange = std::function<void(NetSettings&)>;
base::Result<> updateNetSettings(const NetSettingsChange& change,
                                 const std::filesystem::path& file = netSettingsFile());

}  // namespace app
