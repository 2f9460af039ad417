#include "base/json_parse.h"

#include <malloc.h>

#include "base/json_problem.h"

namespace base {

namespace {

using json = nlohmann::json;

// The library's own document builder, stopped at the first value beyond the
// bounds (a handler answering false ends the parse there).
class boundedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit boundedBuilder(json& root) : dom_(root) {}

  bool null() { return counted() && dom_.null(); }
  bool boolean(bool v) { return counted() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return counted() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return counted() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return counted() && dom_.number_float(v, s); }
  bool string(string_t& v) { return counted() && dom_.string(v); }
  bool binary(binary_t& v) { return counted() && dom_.binary(v); }
  bool key(string_t& k) { return dom_.key(k); }
  bool start_object(std::size_t n) { return opened() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return opened() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);  // throws it
  }

  // Which bound the parse stopped at.
  const std::string& excess() const { return excess_; }

 private:
  bool counted() {
    if (++values_ <= kMaxJsonValues) return true;
    excess_ = "holds more than " + std::to_string(kMaxJsonValues) + " values";
    return false;
  }
  bool opened() {
    if (!counted()) return false;
    if (++depth_ <= kMaxJsonDepth) return true;
    excess_ = "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  std::string excess_;
};

template <class Input>
json parseWithin(Input&& in) {
  json root;
  boundedBuilder b(root);
  // Text that is not JSON throws from inside; a false answer is the bounds.
  if (json::sax_parse(std::forward<Input>(in), &b)) return root;
  // What the refused document built (up to a hundred megabytes in small
  // pieces) goes back to the system, not to the allocator's free lists.
  root = json();
  malloc_trim(0);
  throw JsonBoundsError(b.excess());
}

}  // namespace

JsonBoundsError::JsonBoundsError(const std::string& what) : nlohmann::json::exception(0, what.c_str()) {}

json parseJson(std::string_view text) { return parseWithin(text); }

json parseJson(std::istream& in) { return parseWithin(in); }

Result<json> readJson(std::string_view text) {
  try {
    return parseJson(text);
  } catch (const nlohmann::json::exception& e) {
    return Error{jsonProblem(e, text)};
  }
}

}  // namespace base
