// JSON from outside (preset and settings files, network bodies, the page's
// messages) parsed within bounds. Text nested deeper than kMaxJsonDepth or
// holding more than kMaxJsonValues values is refused as soon as the parser
// meets the excess, before anything is built for it: no text under a file
// cap costs more than a moment or more than about a hundred megabytes, and
// nothing that walks a document afterwards (copies, dumps, record reads, all
// recursive) meets a nesting that could exhaust its stack.
//
// Thread contract: plain functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Far above any document of the program (a preset nests six deep).
inline constexpr std::size_t kMaxJsonDepth = 128;
// Every value counts, inside lists and records too; a preset of 32 strips
// with a dozen plug-ins each holds some tens of thousands.
inline constexpr std::size_t kMaxJsonValues = 1'000'000;

// A document beyond those bounds. A JSON library error itself, so every
// place that handles those handles it; its text says which bound.
class JsonBoundsError : public nlohmann::json::exception {
 public:
  explicit JsonBoundsError(const std::string& what);
};

// The document of `text` (or of what `in` holds to its end). Throws the
// library's parse_error for text that is not JSON, JsonBoundsError beyond
// the bounds.
nlohmann::json parseJson(std::string_view text);
nlohmann::json parseJson(std::istream& in);

// The same as a result; the error is jsonProblem's words for what is wrong
// ("is not JSON (line 3)", "nests deeper than 128 levels").
Result<nlohmann::json> readJson(std::string_view text);

}  // namespace base
