// Device identifiers: 256 bytes holding the sink or source name, zero-padded,
// shown as 512 lower-case hex digits. Names of 256 bytes or more (PipeWire
// makes such names) get a stable shortened identifier (a prefix of the name,
// '#' and a 64-bit FNV-1a digest of the whole name), and a process-wide table
// maps it back to the full name.
//
// Thread contract: DeviceID is a plain value. fromName/name() may be called
// from any control thread (the table has its own lock). Not for audio threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pulse {

struct DeviceID {
  std::array<std::uint8_t, 256> bytes{};

  auto operator<=>(const DeviceID&) const = default;

  // The identifier of a sink or source name (registers long names).
  static DeviceID fromName(std::string_view name);
  // The server name behind this identifier; empty when it is a shortened
  // identifier that no enumeration in this process has seen.
  std::string name() const;
  // 512 lower-case hex digits, trailing zero bytes included.
  std::string hex() const;
};

// Hex text of arbitrary bytes (lower case, two digits per byte).
std::string hexText(std::string_view bytes);

}  // namespace pulse
