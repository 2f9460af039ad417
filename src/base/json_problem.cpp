/*
 * Turns nlohmann::json exceptions into short phrases a user can act on. jsonProblem checks for a
 * FieldError first (path plus problem), then parse errors (line counted in the given text), then
 * rewrites the library's type-mismatch and overflow texts with kindWords; anything else keeps the
 * library's text with its mark stripped by withoutMark. FieldError stores path and problem apart
 * so atStep can put further steps in front.
 */
#include "base/json_problem.h"

#include <algorithm>
#include <map>

namespace base {

namespace {

// The library's names of JSON kinds in plain words.
std::string kindWords(std::string_view kind) {
  static const std::map<std::string_view, std::string_view> words = {
      {"number", "a number"}, {"string", "text"},  {"boolean", "true or false"}, {"array", "a list"},
      {"object", "a record"}, {"null", "empty"}, {"binary", "binary data"}, {"discarded", "nothing"}};
  auto it = words.find(kind);
  // An unknown kind name passes through unchanged.
  return std::string(it == words.end() ? kind : it->second);
}

std::string_view withoutMark(std::string_view w) {
  // Text without the closing "] " is kept whole.
  if (w.starts_with("[json.exception.")) {
    if (auto close = w.find("] "); close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return w;
}

}  // namespace

std::string jsonProblem(const nlohmann::json::exception& e, std::string_view text) {
  if (const auto* f = dynamic_cast<const FieldError*>(&e)) return f->path() + " " + f->problem();
  const std::string_view w = withoutMark(e.what());
  if (const auto* p = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    // A byte of 0 carries no position, and an empty text has no lines to count.
    if (p->byte == 0 || text.empty()) return "is not JSON";
    const auto upTo = text.substr(0, std::min<std::size_t>(p->byte - 1, text.size()));
    return "is not JSON (line " + std::to_string(std::count(upTo.begin(), upTo.end(), '\n') + 1) + ")";
  }
  // "type must be number, but is string"
  constexpr std::string_view kMust = "type must be ", kBut = ", but is ";
  if (w.starts_with(kMust)) {
    if (auto but = w.find(kBut); but != std::string_view::npos) {
      const auto wanted = w.substr(kMust.size(), but - kMust.size());
      // "type must be number, but is string" becomes "is text, not a number".
      return "is " + kindWords(w.substr(but + kBut.size())) + ", not " + kindWords(wanted);
    }
  }
  // "number overflow parsing '1e309'"
  constexpr std::string_view kOverflow = "number overflow parsing ";
  if (w.starts_with(kOverflow)) return "has the number " + std::string(w.substr(kOverflow.size())) + ", which is too large";
  if (w == "number out of range") return "is a number out of range";
  return std::string(w);
}

// The combined text becomes what(), so handlers that only read what() still see both path and
// problem.
FieldError::FieldError(std::string path, std::string problem)
    : nlohmann::json::exception(302, (path + " " + problem).c_str()),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

}  // namespace base
