// Writing and reading the Airwindows Consolidated state.
#include "app/files/airwindows_state.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace app {

namespace {

// -6 dB as the plug-in stores it (a 32-bit float written out).
constexpr std::string_view kLevelDefault = "0.5011872053146362";
// The only attributes awParseState keeps; every other attribute in a state is passed over.
constexpr std::array<std::string_view, 4> kReadNames = {"currentProcessorName", "inlev", "outlev",
                                                         "monoBehaviour"};

// An absent or empty attribute gives the default, so an empty value is never written back.
std::string_view orDefault(const AwAttrs& attrs, std::string_view key, std::string_view def) {
  const auto it = attrs.find(key);
  return it == attrs.end() || it->second.empty() ? def : std::string_view(it->second);
}

}  // namespace

std::string awNumber(double v) {
  std::array<char, 64> buf{};
  const auto write = [&](std::chars_format f) {
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, f);
    return std::string(buf.data(), r.ptr);
  };
  // The exponent of the shortest form decides between the two layouts.
  const std::string sci = write(std::chars_format::scientific);
  // Example: 1234.5 gives "1.2345e+03"; exponent 3 is below 6, so the fixed form "1234.5" is
  // written. 0.00001 gives "1e-05"; exponent -5 is below -4, so the exponent form stays.
  const auto e = sci.find('e');
  if (e == std::string::npos) return sci;  // inf, nan
  const int exp = std::atoi(sci.c_str() + e + 1);
  return exp < -4 || exp >= 6 ? sci : write(std::chars_format::fixed);
}

std::vector<std::uint8_t> awBuildState(std::string_view name, std::span<const double> values,
                                       const AwAttrs& previous) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?> <awconsolidated streamingVersion="8524" currentProcessorName=")";
  xml += name;
  xml += '"';
  // All ten parameters are always written; values past the span become 0, and values beyond the
  // tenth are ignored.
  for (std::size_t i = 0; i < kAwParams; ++i) {
    xml += " awp_" + std::to_string(i) + "=\"" + awNumber(i < values.size() ? values[i] : 0) + '"';
  }
  xml += R"( inlev=")";
  xml += orDefault(previous, "inlev", kLevelDefault);
  xml += R"(" outlev=")";
  xml += orDefault(previous, "outlev", kLevelDefault);
  xml += R"(" monoBehaviour=")";
  xml += orDefault(previous, "monoBehaviour", "0");
  xml += R"("/>)";
  // The closing zero byte is part of the text and is counted in the length below.
  xml += '\0';

  std::vector<std::uint8_t> out = {'V', 'C', '2', '!'};
  const auto n = static_cast<std::uint32_t>(xml.size());
  // The lowest byte comes first: a 300-byte text gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), xml.begin(), xml.end());
  return out;
}

AwAttrs awParseState(std::span<const std::uint8_t> state) {
  AwAttrs out;
  // The tag and length are skipped unchecked; the text runs to the end of the buffer, whatever the
  // length field says.
  if (state.size() <= 8) return out;
  const std::string_view text(reinterpret_cast<const char*>(state.data()) + 8, state.size() - 8);
  // Left to right: at each position the first name followed by ="..." is
  // taken and the scan goes on after its closing quote.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos + 1;
    for (const auto key : kReadNames) {
      // A name is matched at any position, including inside a longer word, and a name without a
      // closing quote is passed over. Where nothing matches, the scan moves on by one character.
      if (text.substr(pos, key.size()) != key || text.substr(pos + key.size(), 2) != "=\"") continue;
      const std::size_t from = pos + key.size() + 2;
      const std::size_t to = text.find('"', from);
      if (to == std::string_view::npos) continue;
      out[std::string(key)] = std::string(text.substr(from, to - from));
      next = to + 1;
      break;
    }
    pos = next;
  }
  return out;
}

// Built once on first use. The empty list of ClipOnly2 makes awBuildState write every parameter as
// 0.
const std::map<std::string, std::vector<double>, std::less<>>& awDefaults() {
  static const std::map<std::string, std::vector<double>, std::less<>> table = {
      {"ADClip7", {0, 0.5, 0.5, 0}},
      {"Air", {0.5, 0.5, 0.5, 0, 1, 1}},
      {"Apicolypse", {0.7, 0.3333333, 0.3333333, 1}},
      {"ChimeyGuitar", {0.5, 0.8, 0.7, 0.5, 0.7, 0.4, 0.8, 0.4, 0.3, 1}},
      {"ClipOnly2", {}},
      {"Console7Buss", {1}},
      {"Galactic", {0.5, 0.5, 0.5, 1, 1}},
      {"PurestGain", {0.5, 1}},
  };
  return table;
}

}  // namespace app
