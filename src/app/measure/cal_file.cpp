#include "app/measure/cal_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "base/number.h"
#include "base/regular_file.h"
#include "dsp/band_freqs.h"

namespace app {

namespace {

struct calPoint {
  double freq = 0;
  double dB = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool mentionsSens(std::string_view s) {
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    bool hit = true;
    for (std::size_t k = 0; k < 4 && hit; ++k) hit = (s[i + k] | 0x20) == "sens"[k];
    if (hit) return true;
  }
  return false;
}

// A number at the start of `field` (what follows it, such as a unit, is
// ignored); nullopt when none is there. A number beyond the range of double
// reads as infinite (and is refused like one).
std::optional<double> leadingNumber(std::string_view field) {
  double v = 0;
  const auto [end, ec] = base::readNumber(field, v);
  if (ec == std::errc::result_out_of_range) return HUGE_VAL;
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

base::Result<std::vector<double>> parseCalFile(std::string_view text) {
  std::vector<calPoint> pts;
  int lineNo = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string line(trimmed(text.substr(0, nl)));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    if (line.empty() || line[0] == '*' || line[0] == '"' || line[0] == ';' || line[0] == '#' || mentionsSens(line)) {
      continue;
    }
    std::replace(line.begin(), line.end(), ',', '.');
    std::string_view rest = line;
    std::string_view fields[2];
    int n = 0;
    while (n < 2) {
      rest = trimmed(rest);
      if (rest.empty()) break;
      std::size_t end = 0;
      while (end < rest.size() && !isSpace(rest[end])) ++end;
      fields[n++] = rest.substr(0, end);
      rest.remove_prefix(end);
    }
    if (n < 2) continue;
    const auto f = leadingNumber(fields[0]);
    const auto dB = leadingNumber(fields[1]);
    if (!f || !dB) continue;
    // A NaN or infinite level would become a gain; a file holding one is broken.
    if (!std::isfinite(*f) || !std::isfinite(*dB)) return base::errorf("calibration line {}: number is not finite", lineNo);
    if (*f <= 0) continue;
    pts.push_back({*f, *dB});
  }
  if (pts.size() < 2) return base::Error{"no frequency/dB pairs found"};
  std::stable_sort(pts.begin(), pts.end(), [](const calPoint& a, const calPoint& b) { return a.freq < b.freq; });

  std::vector<double> out;
  out.reserve(dsp::kBandFreqs31.size());
  for (const double F : dsp::kBandFreqs31) {
    if (F <= pts.front().freq) {
      out.push_back(pts.front().dB);
    } else if (F >= pts.back().freq) {
      out.push_back(pts.back().dB);
    } else {
      const auto hi = std::find_if(pts.begin(), pts.end(), [F](const calPoint& p) { return p.freq >= F; });
      const auto lo = hi - 1;
      out.push_back(lo->dB + (std::log(F) - std::log(lo->freq)) / (std::log(hi->freq) - std::log(lo->freq)) *
                                 (hi->dB - lo->dB));
    }
  }
  // Levels near the limits of double can still overflow in between.
  if (!std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); })) {
    return base::Error{"calibration levels out of range"};
  }
  return out;
}

base::Result<std::vector<double>> readCalFile(const std::string& path) {
  auto text = base::readRegularFile(path, kMaxCalFileBytes);
  if (!text) return text.error();
  // The user picked the file in a dialog: the text says which one it was.
  auto cal = parseCalFile(*text);
  if (!cal) return base::Error{std::filesystem::path(path).filename().string() + ": " + cal.error().text};
  return cal;
}

}  // namespace app
