/*
 * Turns a server device name into a fixed 256-byte identifier and back. Shorter names are copied
 * in zero-padded, so name() finds their end at the first zero byte. Longer names keep a prefix
 * followed by '#' and sixteen hex digits of a hash of the whole name, and are recorded in a
 * mutex-guarded process-wide map that name() reads when no zero byte is present.
 */
#include "platform/pulse/device_id.h"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <mutex>

namespace pulse {

namespace {

std::mutex gLongMu;
std::map<std::array<std::uint8_t, 256>, std::string>& longNames() {
  static std::map<std::array<std::uint8_t, 256>, std::string> m;
  return m;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

DeviceID DeviceID::fromName(std::string_view name) {
  DeviceID id;
  // A name of exactly 256 bytes also takes the long path, because a plain copy must leave a zero
  // byte for name() to stop at.
  if (name.size() < id.bytes.size()) {
    std::memcpy(id.bytes.data(), name.data(), name.size());
    return id;
  }
  // Every byte used (server names hold no zero byte): never equal to a short
  // name's identifier.
  const std::string tail = fmt::format("#{:016x}", fnv1a(name));
  // The tail is 17 characters, '#' plus 16 digits, so head keeps the first 239 bytes of the name.
  const std::size_t head = id.bytes.size() - tail.size();
  std::memcpy(id.bytes.data(), name.data(), head);
  std::memcpy(id.bytes.data() + head, tail.data(), tail.size());
  std::lock_guard lk(gLongMu);
  longNames()[id.bytes] = std::string(name);
  return id;
}

std::string DeviceID::name() const {
  const void* z = std::memchr(bytes.data(), 0, bytes.size());
  if (z) return std::string(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<const std::uint8_t*>(z) - bytes.data());
  std::lock_guard lk(gLongMu);
  auto it = longNames().find(bytes);
  return it == longNames().end() ? std::string() : it->second;
}

std::string DeviceID::hex() const {
  return hexText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string hexText(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace pulse
