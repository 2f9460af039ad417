/*
 * Builds, once and on first use, a table of JSON documents that exceed parseJson's depth or
 * value-count bounds. Each document is paired with the refusal words, which are built from the
 * same constants.
 */
#include "support/hostile_json.h"

#include "base/json_parse.h"

namespace testsupport {

namespace {

// Writes depth copies of `open`, then `inner`, then depth copies of `close`. Memory is reserved up
// front because depth reaches 100000.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace

const std::vector<HostileJson>& hostileJson() {
  static const std::vector<HostileJson> cases = [] {
    const std::string deep = "nests deeper than " + std::to_string(base::kMaxJsonDepth) + " levels";
    const std::string many = "holds more than " + std::to_string(base::kMaxJsonValues) + " values";
    std::string lists = "[";
    // The kMaxJsonValues empty lists plus the outer list make one value more than the bound. The
    // trailing comma is overwritten by the closing bracket.
    for (std::size_t i = 0; i < base::kMaxJsonValues; ++i) lists += "[],";
    lists.back() = ']';
    return std::vector<HostileJson>{
        // Copying or writing it back recursed until the stack ran out.
        {"lists nested 100000 deep", nested(100'000, "[", "", "]"), deep},
        {"records nested 100000 deep", nested(100'000, R"({"a":)", "1", "}"), deep},
        {"lists nested one deeper than the bound", nested(base::kMaxJsonDepth + 1, "[", "", "]"), deep},
        // Each costs tens of bytes of memory for three of text.
        {"a million empty lists in one", lists, many},
    };
  }();
  return cases;
}

}  // namespace testsupport
