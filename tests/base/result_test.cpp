/*
 * Checks base::quote, which wraps text in double quotes and escapes quotes, backslashes, control
 * characters and invalid UTF-8 bytes as \xNN while keeping valid multibyte text, and base::Result,
 * which holds either a value or an Error whose text errorf formats and wrap prefixes.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesLikeTheMessagesExpect) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"Bus 1", "\"Bus 1\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\ttab", "\"line\\nfeed\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"Küche", "\"Küche\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc3", "\"\\xc3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.out) << c.in;
}

TEST(Result, CarriesValueOrError) {
  base::Result<int> ok = 5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  base::Result<int> bad = base::errorf("channel {} not found", 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "channel 7 not found");
  EXPECT_EQ(bad.value_or(1), 1);
  EXPECT_EQ(base::wrap("audio context: ", bad.error()).text, "audio context: channel 7 not found");
  base::Result<> v;
  EXPECT_TRUE(v);
  base::Result<> e = base::Error{"x"};
  EXPECT_EQ(e.error().text, "x");
}

}  // namespace
