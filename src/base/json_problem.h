// Why a JSON document does not read as a record, in words a user can act
// on: where ("channels[2].faderDB") and what is wrong ("is text, not a
// number"), instead of the JSON library's own texts.
//
// Thread contract: plain values and functions.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace base {

// What is wrong, from one of the JSON library's errors: "is text, not a
// number", "the number 1e309 is too large", "is not JSON (line 3)" (the
// line counted in `text` when given). Errors without a plain form keep the
// library's text without its "[json.exception...]" mark.
std::string jsonProblem(const nlohmann::json::exception& e, std::string_view text = {});

// A record field that does not read: the path to it and what is wrong.
// A JSON library error itself, so every place that handles those handles it.
class FieldError : public nlohmann::json::exception {
 public:
  FieldError(std::string path, std::string problem);
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

// Runs `read` for the value at `step` (a key, or a list position "[2]") and
// puts the step in front of the path of anything it throws.
template <class F>
void atStep(const std::string& step, F&& read) {
  try {
    read();
  } catch (const FieldError& e) {
    throw FieldError(step + (e.path().starts_with('[') ? "" : ".") + e.path(), e.problem());
  } catch (const nlohmann::json::exception& e) {
    throw FieldError(step, jsonProblem(e));
  }
}

// A type error for a value of the wrong kind (`wanted` in the library's
// words: "object", "array").
template <class J>
[[noreturn]] void wrongKind(const char* wanted, const J& v) {
  throw nlohmann::json::type_error::create(302, std::string("type must be ") + wanted + ", but is " + v.type_name(), &v);
}

}  // namespace base
