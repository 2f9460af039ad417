/*
 * Renames hex-written device identifiers from the driver's old prefix to its new one and applies
 * this to a preset. renamedDriverID decodes, swaps the prefix within the same byte count and
 * re-encodes. migrateDriverIDs moves a device only when its identifier is missing and the renamed
 * one is present.
 */
#include "app/files/driver_ids.h"


namespace app {

namespace {

constexpr std::string_view kOldPrefix = "SorvaneEQ_";
constexpr std::string_view kNewPrefix = "SorvaneX_";
constexpr std::string_view kOldName = "SorvaneEQ ";
constexpr std::string_view kNewName = "Sorvane X ";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decodeHex(std::string_view hex) {
  // An odd length or any non-hex character refuses the whole text; "4a" gives the single byte 74.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string encodeHex(std::string_view bytes) {
  // Always lower case, so an identifier read in upper case comes back in lower case.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// One device of the preset: identifier and name.
bool migrate(std::string& id, std::string& name, const std::set<std::string>& present) {
  // An empty identifier, or one still present, is left alone.
  if (id.empty() || present.contains(id)) return false;
  auto renamed = renamedDriverID(id);
  if (!renamed || !present.contains(*renamed)) return false;
  id = std::move(*renamed);
  // Only the name's leading prefix changes; any other name is kept as it is.
  if (name.starts_with(kOldName)) name = std::string(kNewName) + name.substr(kOldName.size());
  return true;
}

}  // namespace

std::optional<std::string> renamedDriverID(std::string_view id) {
  auto bytes = decodeHex(id);
  if (!bytes || bytes->empty()) return std::nullopt;
  const std::size_t count = bytes->size();
  std::string_view rest = *bytes;
  while (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
  if (!rest.starts_with(kOldPrefix)) return std::nullopt;
  std::string renamed = std::string(kNewPrefix) + std::string(rest.substr(kOldPrefix.size()));
  if (renamed.size() > count) return std::nullopt;
  // The new prefix is one byte shorter, so a 20-byte identifier gives 19 bytes here, padded back
  // to 20 with a zero.
  renamed.resize(count, '\0');
  return encodeHex(renamed);
}

int migrateDriverIDs(Preset& p, const std::set<std::string>& present) {
  int moved = 0;
  // Each true result adds 1 to the count.
  for (auto& c : p.channels) moved += migrate(c.deviceId, c.deviceName, present);
  for (auto& b : p.buses) moved += migrate(b.deviceId, b.deviceName, present);
  if (p.cue) moved += migrate(p.cue->deviceId, p.cue->deviceName, present);
  return moved;
}

}  // namespace app
