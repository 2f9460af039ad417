// The bounds of outside JSON, at their edges: a document exactly at a bound
// reads, one value or one level more is refused in words saying which; text
// that is not JSON keeps the library's own error.
#include "base/json_parse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One list of n - 1 numbers: n values.
std::string values(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 1; i < n; ++i) s += "0,";
  if (n > 1) s.pop_back();
  return s + "]";
}

TEST(JsonParse, BoundsAtTheirEdges) {
  const struct {
    const char* what;
    std::string text;
    std::string problem;  // empty: the document reads
  } cases[] = {
      {"at the depth bound", lists(base::kMaxJsonDepth), ""},
      {"one level deeper", lists(base::kMaxJsonDepth + 1), "nests deeper than 128 levels"},
      {"records one level deeper", std::string(base::kMaxJsonDepth, '[') + "{}" + std::string(base::kMaxJsonDepth, ']'),
       "nests deeper than 128 levels"},
      {"at the value bound", values(base::kMaxJsonValues), ""},
      {"one value more", values(base::kMaxJsonValues + 1), "holds more than 1000000 values"},
      {"not JSON", "[1,\n2", "is not JSON (line 2)"},
      {"a number too large", "[1e400]", "has the number '1e400', which is too large"},
      {"text after the document", "{} x", "is not JSON (line 1)"},
  };
  for (const auto& c : cases) {
    const auto r = base::readJson(c.text);
    EXPECT_EQ(r.ok() ? "" : r.error().text, c.problem) << c.what;
    std::istringstream in(c.text);
    std::string streamed;
    try {
      (void)base::parseJson(in);
    } catch (const nlohmann::json::exception& e) {
      streamed = e.what();
    }
    EXPECT_EQ(streamed.empty(), c.problem.empty()) << c.what << " from a stream: " << streamed;
  }
  // What reads is the document the library itself reads.
  const std::string doc = R"({"a":[1,2.5,"x",null,true,{"b":[]}],"c":-3})";
  EXPECT_EQ(*base::readJson(doc), nlohmann::json::parse(doc));
}

}  // namespace
