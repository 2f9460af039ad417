/*
 * Parsing first takes points from "GraphicEQ:" lines and falls back to plain per-line pairs only
 * when those give none. Points outside 10..40000 Hz are dropped. The points are then stably sorted
 * and merged, with the last gain winning for a repeated frequency. FormatGraphicEQ writes the
 * one-line form. MapGains reads a curve at other frequencies by interpolating on log frequency.
 */
#include "dsp/geq_file.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "dsp/eq_text_scan.h"

namespace dsp {

using namespace eqtext;

namespace {

constexpr double kMinFreq = 10, kMaxFreq = 40000;

struct Point {
  double freq, gain;
};

// Fields of a "GraphicEQ:" line, or nothing when the line is not one.
std::optional<std::string_view> graphicEQRest(std::string_view line) {
  std::size_t p = SkipBlanks(line, 0);
  if (!HasWordAt(line, p, "graphiceq")) return std::nullopt;
  // The 9 skipped characters are the word just matched; a colon must follow, optionally after
  // blanks.
  p = SkipBlanks(line, p + 9);
  if (p >= line.size() || line[p] != ':') return std::nullopt;
  return line.substr(SkipBlanks(line, p + 1));
}

void pointsOfGraphicEQ(std::string_view rest, std::vector<Point>& out) {
  while (true) {
    // Each ';'-separated part is split on blanks, reading at most 3 fields. Only parts with
    // exactly two numeric fields count, so "20 -1.5; 30; 40 1 x" yields one point.
    const std::size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    std::string_view fields[3];
    int n = 0;
    for (std::size_t p = SkipBlanks(part, 0); p < part.size() && n < 3; p = SkipBlanks(part, p)) {
      std::size_t e = p;
      while (e < part.size() && !IsBlank(part[e])) ++e;
      fields[n++] = part.substr(p, e - p);
      p = e;
    }
    if (n == 2) {
      const auto f = ReadNumber(fields[0]), g = ReadNumber(fields[1]);
      if (f && g && *f >= kMinFreq && *f <= kMaxFreq) out.push_back({*f, *g});
    }
    // The last part has no ';' and was read whole; the loop ends there.
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
}

// The rest of a plain line after its frequency: separator, gain, unit.
std::optional<double> plainGain(std::string_view line, std::size_t p) {
  const std::size_t afterFreq = p;
  p = SkipBlanks(line, p);
  // A ';' or ',' separates the gain, or else at least one blank must. "100 -3" and "100;-3 db"
  // both pass.
  if (p < line.size() && (line[p] == ';' || line[p] == ',')) {
    p = SkipBlanks(line, p + 1);
  } else if (p == afterFreq) {
    return std::nullopt;
  }
  const auto g = ScanNumber(line, p, true);
  if (!g) return std::nullopt;
  p = SkipBlanks(line, p);
  if (line.substr(p, 2) == "db") p = SkipBlanks(line, p + 2);  // lower case only
  // Anything left after the gain and an optional "db" rejects the line.
  if (p != line.size()) return std::nullopt;
  return g;
}

// A plain "frequency separator gain [db]" line (already trimmed). "100,5"
// reads as 100 Hz and 5 dB: the frequency gives up its fraction when the
// line only parses that way.
std::optional<Point> plainPoint(std::string_view line) {
  std::size_t p = 0;
  auto f = ScanNumber(line, p, false);
  if (!f) return std::nullopt;
  auto g = plainGain(line, p);
  // When the full frequency leaves no valid gain, it is reread as its leading digits only and the
  // gain is parsed from where those end.
  if (!g) {
    p = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
    f = ReadNumber(line.substr(0, p));
    if (!f) return std::nullopt;
    g = plainGain(line, p);
  }
  // The range is checked on whichever reading succeeded.
  if (!g || *f < kMinFreq || *f > kMaxFreq) return std::nullopt;
  return Point{*f, *g};
}

}  // namespace

std::string FormatGraphicEQ(std::span<const double> freqs, std::span<const double> gains,
                            std::string_view comment) {
  std::string out;
  if (!comment.empty()) {
    out += "# ";
    out += comment;
    out += '\n';
  }
  out += "GraphicEQ: ";
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    if (i > 0) out += "; ";
    out += Shortest(freqs[i]);
    out += ' ';
    out += Shortest(RoundTenth(i < gains.size() ? gains[i] : 0.0));
  }
  out += '\n';
  return out;
}

base::Result<GraphicEQPoints> ParseGraphicEQ(std::string_view text) {
  // Oversized text is rejected before any splitting.
  if (text.size() > kMaxText) return base::Error{std::string(kTooLarge)};
  std::string storage;
  const auto lines = Lines(text, storage);

  std::vector<Point> points;
  for (auto line : lines)
    if (const auto rest = graphicEQRest(line)) pointsOfGraphicEQ(*rest, points);
  // Plain lines are tried only when no GraphicEQ line gave a point, including when all of its
  // points were out of range.
  if (points.empty()) {
    for (auto line : lines) {
      line = Trim(line);
      if (line.empty() || line[0] == '#' || line[0] == '*') continue;
      if (const auto pt = plainPoint(line)) points.push_back(*pt);
    }
  }
  if (points.size() < 2)
    return base::Error{"no EQ bands found (expected a \"GraphicEQ:\" line or lines with frequency and gain)"};

  // The sort is stable, so equal frequencies keep their text order and the merge below keeps the
  // last one.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.freq < b.freq; });
  GraphicEQPoints out;
  for (const auto& pt : points) {
    if (!out.freqs.empty() && out.freqs.back() == pt.freq) {
      out.gains.back() = pt.gain;  // the last in the text wins
      continue;
    }
    out.freqs.push_back(pt.freq);
    out.gains.push_back(pt.gain);
  }
  return out;
}

std::vector<double> MapGains(std::span<const double> freqs, std::span<const double> gains,
                             std::span<const double> targets) {
  std::vector<double> out(targets.size(), 0.0);
  // Only the common length of freqs and gains is used. Non-finite targets stay at 0.
  const std::size_t n = std::min(freqs.size(), gains.size());
  if (n == 0) return out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const double t = targets[i];
    if (!std::isfinite(t)) continue;
    double g;
    if (t <= freqs[0]) {
      g = gains[0];
    } else if (t >= freqs[n - 1]) {
      g = gains[n - 1];
    } else {
      // t lies strictly between the ends here, so hi, the first frequency not below t, is between
      // 1 and n-1.
      const std::size_t hi = static_cast<std::size_t>(std::lower_bound(freqs.begin(), freqs.begin() + n, t) - freqs.begin());
      if (freqs[hi] == t) {
        g = gains[hi];
      } else {
        const double f1 = freqs[hi - 1], f2 = freqs[hi], g1 = gains[hi - 1], g2 = gains[hi];
        // For f1=100, g1=0, f2=1000, g2=10 and t≈316.2, the log ratio is 0.5, giving 5 dB.
        g = g1 + (g2 - g1) * (std::log(t) - std::log(f1)) / (std::log(f2) - std::log(f1));
      }
    }
    // The clamp comes before rounding, so 13.47 becomes 12.
    out[i] = RoundTenth(std::clamp(g, -12.0, 12.0));
  }
  return out;
}

}  // namespace dsp
