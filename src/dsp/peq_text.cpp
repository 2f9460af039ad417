/*
 * Writes and reads parametric filter lists in a line-based text form made of Preamp and Filter
 * lines. FormatPEQText sanitises each filter at 48 kHz and writes one numbered line per filter.
 * ParsePEQText walks the lines: each preamp line adds to the preamp, and each Filter head that is
 * on, has a known type and has an Fc value becomes a filter. Its Q comes from a Q value, else from
 * a bandwidth in octaves, else from the shelf slope, and its gain from Gain. Lines matching
 * neither form are ignored, and the text fails only when no line matched at all.
 */
#include "dsp/peq_text.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "dsp/eq_text_scan.h"

namespace dsp {

using namespace eqtext;

namespace {

// The text carries no sample rate, so filters are sanitised against this rate whether parsed or
// written.
constexpr double kRate = 48000;
constexpr int kMaxFilters = 20;

// Value of "preamp: <signed number> db" at the start of a line.
std::optional<double> preampOf(std::string_view line) {
  std::size_t p = SkipBlanks(line, 0);
  if (!HasWordAt(line, p, "preamp")) return std::nullopt;
  p = SkipBlanks(line, p + 6);
  if (p >= line.size() || line[p] != ':') return std::nullopt;
  p = SkipBlanks(line, p + 1);
  const auto v = ScanNumber(line, p, true);
  // For example, "Preamp: -6.5 dB" yields -6.5, while a number with no dB unit after it yields no
  // value.
  if (!v || !HasWordAt(line, SkipBlanks(line, p), "db")) return std::nullopt;
  return v;
}

struct FilterHead {
  bool on;
  std::string type;  // upper case
  std::string_view slope;
  std::string_view rest;
};

std::size_t skipDigits(std::string_view s, std::size_t p) {
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  return p;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "filter [n]: on|off TYPE [6|12 db]" up to a word boundary.
std::optional<FilterHead> headOf(std::string_view line) {
  std::size_t p = SkipBlanks(line, 0);
  if (!HasWordAt(line, p, "filter")) return std::nullopt;
  // An optional filter number between the word and the colon is skipped, so both "Filter:" and
  // "Filter 12 :" match.
  p = SkipBlanks(line, skipDigits(line, SkipBlanks(line, p + 6)));
  if (p >= line.size() || line[p] != ':') return std::nullopt;
  p = SkipBlanks(line, p + 1);
  FilterHead h{};
  if (HasWordAt(line, p, "on")) {
    h.on = true;
    p += 2;
  } else if (HasWordAt(line, p, "off")) {
    p += 3;
  } else {
    return std::nullopt;
  }
  const std::size_t blanks = p;
  p = SkipBlanks(line, p);
  // At least one blank must separate on/off from the type word, so "ONPK" does not match.
  if (p == blanks) return std::nullopt;
  const std::size_t typeStart = p;
  while (p < line.size() && isLetter(line[p])) ++p;
  if (p == typeStart) return std::nullopt;
  for (std::size_t i = typeStart; i < p; ++i)
    h.type.push_back(line[i] >= 'a' ? static_cast<char>(line[i] - 'a' + 'A') : line[i]);

  // Optional slope "6 dB" / "12dB", kept only when a word boundary follows.
  std::size_t s = SkipBlanks(line, p);
  // Only "12" or "6" count as slope digits: "12 dB" and "12dB" both set slope "12", and the rest
  // then starts after dB.
  const std::size_t slopeEnd = line.substr(s, 2) == "12" ? s + 2 : line.substr(s, 1) == "6" ? s + 1 : s;
  if (slopeEnd > s) {
    const std::size_t db = SkipBlanks(line, slopeEnd);
    if (HasWordAt(line, db, "db") && BoundaryAt(line, db + 2)) {
      h.slope = line.substr(s, slopeEnd - s);
      h.rest = line.substr(db + 2);
      return h;
    }
  }
  // Letters end at p; the type word needs a boundary there.
  if (!BoundaryAt(line, p)) return std::nullopt;
  h.rest = line.substr(p);
  return h;
}

// Finds "keyword <blanks> ..." at a word boundary anywhere in `rest` and
// lets `value` read what follows the blanks; the first place where both
// match wins.
template <class Value>
auto findKeyword(std::string_view rest, std::string_view keyword, Value value) -> decltype(value(rest, 0)) {
  // Every position is tried, so a keyword whose value check fails, such as "Q" with no number
  // after it, does not stop a later match.
  for (std::size_t p = 0; p + keyword.size() <= rest.size(); ++p) {
    if (!HasWordAt(rest, p, keyword) || !BoundaryAt(rest, p)) continue;
    const std::size_t q = SkipBlanks(rest, p + keyword.size());
    if (q == p + keyword.size()) continue;  // blanks required
    if (auto v = value(rest, q)) return v;
  }
  return std::nullopt;
}

std::optional<double> frequencyOf(std::string_view rest) {
  return findKeyword(rest, "fc", [](std::string_view s, std::size_t p) -> std::optional<double> {
    auto v = ScanNumber(s, p, false);
    if (!v) return v;
    const std::size_t u = SkipBlanks(s, p);
    // A kHz unit scales the value, so "Fc 1.5 kHz" gives 1500; any other unit, Hz included, leaves
    // it as written.
    if (HasWordAt(s, u, "khz")) *v *= 1000;
    return v;
  });
}

std::optional<double> gainOf(std::string_view rest) {
  return findKeyword(rest, "gain", [](std::string_view s, std::size_t p) -> std::optional<double> {
    auto v = ScanNumber(s, p, true);
    if (!v || !HasWordAt(s, SkipBlanks(s, p), "db")) return std::nullopt;
    return v;
  });
}

std::optional<double> plainNumberAfter(std::string_view rest, std::string_view keyword) {
  return findKeyword(rest, keyword, [](std::string_view s, std::size_t p) { return ScanNumber(s, p, false); });
}

std::optional<double> bandwidthOf(std::string_view rest) {
  return findKeyword(rest, "bw", [](std::string_view s, std::size_t p) -> std::optional<double> {
    // Only the form "BW Oct <number>" counts, with blanks required before the number.
    if (!HasWordAt(s, p, "oct")) return std::nullopt;
    const std::size_t q = SkipBlanks(s, p + 3);
    if (q == p + 3) return std::nullopt;
    std::size_t r = q;
    return ScanNumber(s, r, false);
  });
}

// Matches the upper-cased word and maps each alias onto one of the six types.
std::optional<std::string> canonicalType(const std::string& word) {
  if (word == "PK" || word == "PEQ" || word == "MODAL") return "PK";
  if (word == "LS" || word == "LSC" || word == "LSQ") return "LS";
  if (word == "HS" || word == "HSC" || word == "HSQ") return "HS";
  if (word == "LP" || word == "LPQ") return "LP";
  if (word == "HP" || word == "HPQ") return "HP";
  if (word == "NO") return "NO";
  return std::nullopt;
}

}  // namespace

std::string FormatPEQText(std::span<const PEQFilter> filters, double preampDB, std::string_view comment) {
  std::string out;
  if (!comment.empty()) out += fmt::format("# {}\n", comment);
  // A non-finite preamp is written as 0.0.
  out += fmt::format("Preamp: {:.1f} dB\n", std::isfinite(preampDB) ? preampDB : 0.0);
  int n = 0;
  for (const auto& raw : filters) {
    const PEQFilter f = Sanitize(raw, kRate);
    const char* state = f.on ? "ON" : "OFF";
    const std::string fc = Shortest(RoundTenth(f.freq));
    // Filters are numbered from 1 in list order, disabled ones included.
    ++n;
    if (f.type == "LS" || f.type == "HS" || f.type == "PK") {
      const char* word = f.type == "PK" ? "PK" : f.type == "LS" ? "LSC" : "HSC";
      out += fmt::format("Filter {}: {} {} Fc {} Hz Gain {:.1f} dB Q {:.3f}\n", n, state, word, fc, f.gain, f.q);
    } else {
      const char* word = f.type == "LP" ? "LPQ" : f.type == "HP" ? "HPQ" : "NO";
      out += fmt::format("Filter {}: {} {} Fc {} Hz Q {:.3f}\n", n, state, word, fc, f.q);
    }
  }
  return out;
}

base::Result<PEQText> ParsePEQText(std::string_view text) {
  if (text.size() > kMaxText) return base::Error{std::string(kTooLarge)};
  std::string storage;
  PEQText out;
  bool recognised = false;
  for (const auto line : Lines(text, storage)) {
    if (const auto pre = preampOf(line)) {
      // Several preamp lines add up: -3 and -2 give -5 dB.
      out.preampDB += *pre;
      recognised = true;
      continue;
    }
    const auto head = headOf(line);
    if (!head) continue;
    recognised = true;
    // An off filter, or type NONE, still counts as recognised but adds neither a filter nor a
    // skip.
    if (!head->on || head->type == "NONE") continue;
    const auto type = canonicalType(head->type);
    const auto freq = frequencyOf(head->rest);
    // A head with an unknown type or no Fc counts in skipped.
    if (!type || !freq) {
      ++out.skipped;
      continue;
    }
    double q = 0;
    if (const auto qv = plainNumberAfter(head->rest, "q")) {
      q = *qv;
    } else if (const auto bw = bandwidthOf(head->rest)) {
      // Converts N octaves to Q as 2^(N/2) / (2^N - 1): 1 octave gives about 1.414 and 2 octaves
      // about 0.667.
      q = *bw <= 0 ? 0.7071 : std::pow(2.0, *bw / 2) / (std::pow(2.0, *bw) - 1);
    } else if (head->type == "LS" || head->type == "HS") {
      // Only the raw words LS and HS get a slope default: 0.5 for a 6 dB slope, otherwise 0.7071.
      // A q left at 0 becomes Sanitize's default.
      q = head->slope == "6" ? 0.5 : 0.7071;
    }
    // Filters beyond 20 are counted in skipped instead of being added.
    if (static_cast<int>(out.filters.size()) >= kMaxFilters) {
      ++out.skipped;
      continue;
    }
    // A missing gain reads as 0 dB; every parsed filter is on and is sanitised at 48 kHz.
    out.filters.push_back(Sanitize(PEQFilter{true, *type, *freq, gainOf(head->rest).value_or(0.0), q}, kRate));
  }
  // Fails only when no preamp line or filter head matched; a text whose filters were all skipped
  // still parses.
  if (!recognised)
    return base::Error{
        "no filter lines found (expected REW or Equalizer APO format, e.g. \"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q "
        "1.4\")"};
  return out;
}

}  // namespace dsp
