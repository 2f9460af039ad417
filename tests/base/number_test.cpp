/*
 * Checks two readers of numbers: base::parseNumber, which takes a whole string as an int or double
 * or yields nullopt, and base::readNumber, which reads a number from the front of a string_view
 * and returns where it stopped plus an errc. For the prefix form, overflow gives
 * result_out_of_range with the digits consumed, while text that holds no number gives
 * invalid_argument and consumes nothing.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>

namespace {

// One sign at most, the whole text, nothing outside the type.
TEST(ParseNumber, OneSignWholeTextInRange) {
  const struct {
    std::string in;
    std::optional<int> out;
  } cases[] = {
      {"12", 12},          {"+7", 7},           {"-1", -1},         {"007", 7},
      {"+-5", std::nullopt}, {"-+5", std::nullopt}, {"++5", std::nullopt}, {"--5", std::nullopt},
      {"+", std::nullopt},   {"-", std::nullopt},   {"", std::nullopt},    {" 5", std::nullopt},
      {"5 ", std::nullopt},  {"1.5", std::nullopt}, {"0x10", std::nullopt},
      {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"2147483648", std::nullopt},
  };
  // The input is streamed in quotes, so a failing case that is empty or padded with spaces is
  // still visible in the message.
  for (const auto& c : cases) EXPECT_EQ(base::parseNumber<int>(c.in), c.out) << '"' << c.in << '"';
}

TEST(ParseNumber, RealNumbers) {
  const struct {
    std::string in;
    std::optional<double> out;
  } cases[] = {
      {"+1e3", 1000.0}, {"-0.5", -0.5},         {"+.5", 0.5},           {"3", 3.0},
      {"+-3", std::nullopt}, {"1e999", std::nullopt}, {"1,5", std::nullopt}, {"5dB", std::nullopt},
      {"+inf", HUGE_VAL}, {"-inf", -HUGE_VAL},
  };
  for (const auto& c : cases) EXPECT_EQ(base::parseNumber<double>(c.in), c.out) << '"' << c.in << '"';
  // NaN never compares equal, so it cannot sit in the table; value_or(0) turns a refused parse
  // into 0, which fails isnan.
  EXPECT_TRUE(std::isnan(base::parseNumber<double>("nan").value_or(0)));
}

// The prefix form stops where the number ends and tells an overflow from no
// number at all.
TEST(ReadNumber, PrefixAndOverflow) {
  const struct {
    std::string in;
    std::errc ec;
    std::size_t used;
    double value;
  } cases[] = {
      {"20Hz", std::errc(), 2, 20},
      {"+1.5 dB", std::errc(), 4, 1.5},
      {"-3;x", std::errc(), 2, -3},
      {"1e999", std::errc::result_out_of_range, 5, 0},
      {"+-1", std::errc::invalid_argument, 0, 0},
      {"+Hz", std::errc::invalid_argument, 0, 0},
      {"Hz", std::errc::invalid_argument, 0, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    const auto [end, ec] = base::readNumber(std::string_view(c.in), v);
    EXPECT_EQ(ec, c.ec) << c.in;
    // end points into c.in's buffer, so its distance from data() is the count of characters read,
    // e.g. 2 for "20Hz" and 5 for "1e999".
    EXPECT_EQ(static_cast<std::size_t>(end - c.in.data()), c.used) << c.in;
    EXPECT_EQ(v, c.value) << c.in;
  }
}

}  // namespace
