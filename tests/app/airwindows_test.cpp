// The Airwindows Consolidated state as the mixer writes and reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/files/airwindows_state.h"

namespace {

using namespace std::string_literals;

// Checks the plug-in state the mixer writes for an Airwindows Consolidated processor: the tag
// "VC2!", a 4-byte little-endian length, one XML line and a closing zero byte. Tables of cases
// test awNumber's text for parameter values, awBuildState's line with its ten awp_ values and
// carried inlev, outlev and monoBehaviour, the awDefaults rows, and awParseState reading the four
// attributes back. The helpers text, bytes, xmlOf and awpTexts turn states into strings and pull
// out the XML or the awp_ values, so failures print readable text.
std::string text(const std::vector<std::uint8_t>& state) {
  return std::string(state.begin(), state.end());
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The XML line of a built state, checked against its header.
std::string xmlOf(const std::vector<std::uint8_t>& state) {
  // Bytes 4 to 7 count every byte after the header: the XML plus the closing zero. More than 9
  // bytes means the XML is not empty.
  EXPECT_GT(state.size(), 9u);
  EXPECT_EQ(text(state).substr(0, 4), "VC2!");
  const std::uint32_t n = state[4] | state[5] << 8 | state[6] << 16 | state[7] << 24;
  EXPECT_EQ(n, state.size() - 8);
  EXPECT_EQ(state.back(), 0);
  // Example: a 100-character line gives a 109-byte state whose count reads 101, and substr(8, 100)
  // returns just the line.
  return text(state).substr(8, state.size() - 9);
}

// Joins the values of awp_0 up to awp_(kAwParams-1) with commas. An absent key returns a "missing"
// text, so the comparison fails and shows which key was absent.
std::string awpTexts(const std::vector<std::uint8_t>& state) {
  const auto xml = xmlOf(state);
  std::string out;
  for (std::size_t i = 0; i < app::kAwParams; ++i) {
    // The leading space and the trailing =" stop a key from matching inside a longer attribute
    // name.
    const auto key = " awp_" + std::to_string(i) + "=\"";
    const auto at = xml.find(key);
    if (at == std::string::npos) return "missing " + key;
    const auto from = at + key.size();
    out += (i ? "," : "") + xml.substr(from, xml.find('"', from) - from);
  }
  return out;
}

// 0.0001 still prints plainly, while 1e-05 and 1e+06 switch to exponent form. Digits are as many
// as read back to the same double: 0.1 + 0.2 needs 17, and 0.3333333 keeps its 7.
TEST(AirwindowsState, NumbersReadBackAndSwitchToExponentFormOutside1e4To1e6) {
  const struct {
    double v;
    const char* want;
  } cases[] = {{0, "0"},          {1, "1"},           {0.5, "0.5"},      {0.3333333, "0.3333333"},
               {0.0001, "0.0001"}, {0.00001, "1e-05"}, {123456, "123456"}, {1e6, "1e+06"},
               {-2.5, "-2.5"},     {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(app::awNumber(c.v), c.want) << c.v;
}

TEST(AirwindowsState, BuildWritesTheLineWithDefaultsAndCarriedTexts) {
  const double air[] = {0.5, 0.5, 0.5, 0, 1, 1};
  EXPECT_EQ(xmlOf(app::awBuildState("Air", air, {})),
            R"(<?xml version="1.0" encoding="UTF-8"?> <awconsolidated streamingVersion="8524" )"
            R"(currentProcessorName="Air" awp_0="0.5" awp_1="0.5" awp_2="0.5" awp_3="0" awp_4="1" )"
            R"(awp_5="1" awp_6="0" awp_7="0" awp_8="0" awp_9="0" inlev="0.5011872053146362" )"
            R"(outlev="0.5011872053146362" monoBehaviour="0"/>)");

  // Only the texts of inlev, outlev and monoBehaviour carry over from the previous attributes. A
  // missing or empty text takes the default instead.
  const struct {
    const char* what;
    app::AwAttrs previous;
    const char* want;  // the tail of the line
  } cases[] = {
      {"all carried", {{"inlev", "0.25"}, {"outlev", "0.75"}, {"monoBehaviour", "2"}},
       R"( inlev="0.25" outlev="0.75" monoBehaviour="2"/>)"},
      {"empty texts take the defaults", {{"inlev", ""}, {"outlev", ""}, {"monoBehaviour", ""}},
       R"( inlev="0.5011872053146362" outlev="0.5011872053146362" monoBehaviour="0"/>)"},
      {"only inlev", {{"inlev", "0.25"}, {"currentProcessorName", "Old"}},
       R"( inlev="0.25" outlev="0.5011872053146362" monoBehaviour="0"/>)"},
  };
  for (const auto& c : cases) {
    const auto xml = xmlOf(app::awBuildState("X", {}, c.previous));
    EXPECT_TRUE(xml.ends_with(c.want)) << c.what << ": " << xml;
  }
}

TEST(AirwindowsState, DefaultRowsFillFromParameterZero) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"Air", "0.5,0.5,0.5,0,1,1,0,0,0,0"},
      {"Apicolypse", "0.7,0.3333333,0.3333333,1,0,0,0,0,0,0"},
      {"ChimeyGuitar", "0.5,0.8,0.7,0.5,0.7,0.4,0.8,0.4,0.3,1"},
      {"ClipOnly2", "0,0,0,0,0,0,0,0,0,0"},
      {"Console7Buss", "1,0,0,0,0,0,0,0,0,0"},
  };
  for (const auto& c : cases) {
    // at() throws for a name with no row, and no row is found for "air" because names are
    // case-sensitive.
    const auto& row = app::awDefaults().at(c.name);
    EXPECT_EQ(awpTexts(app::awBuildState(c.name, row, {})), c.want) << c.name;
  }
  // A one-value row sets awp_0 only, and the other nine are written as 0.
  const double half[] = {0.5};
  EXPECT_EQ(awpTexts(app::awBuildState("One", half, {})), "0.5,0,0,0,0,0,0,0,0,0");
  EXPECT_FALSE(app::awDefaults().contains("air")) << "names are case-sensitive";
}

TEST(AirwindowsState, ParseReadsTheFourAttributesAnywhereAfterTheHeader) {
  // The length field here (16) does not match the bytes that follow, and parsing does not compare
  // them.
  const std::string head = "VC2!\x10\0\0\0"s;
  const struct {
    const char* what;
    std::string state;
    app::AwAttrs want;
  } cases[] = {
      {"empty", "", {}},
      {"header only", "VC2!\1\0\0\0"s, {}},
      {"8 bytes holding a name", R"(a="b" xy)", {}},
      {"9 bytes", "VC2!\0\0\0\0x"s, {}},
      {"a built state", text(app::awBuildState("Air", {}, {{"inlev", "0.25"}})),
       {{"currentProcessorName", "Air"},
        {"inlev", "0.25"},
        {"outlev", "0.5011872053146362"},
        {"monoBehaviour", "0"}}},
      {"header not checked", "XXXXXXXX" R"(inlev="1")", {{"inlev", "1"}}},
      {"later wins", head + R"(inlev="1" inlev="2")", {{"inlev", "2"}}},
      {"empty value", head + R"(outlev="")", {{"outlev", ""}}},
      {"inside a longer name", head + R"(xinlev="3")", {{"inlev", "3"}}},
      {"unclosed quote", head + R"(inlev="3)", {}},
      {"a value runs to the next quote", head + R"(inlev="3 outlev="4")", {{"inlev", "3 outlev="}}},
      {"spaces around = do not match", head + R"(inlev = "3")", {}},
      {"other attributes ignored", head + R"(awp_0="1" streamingVersion="2")", {}},
      {"bytes after a zero", head + "\0"s + R"(monoBehaviour="1")", {{"monoBehaviour", "1"}}},
  };
  // Each attribute is found by searching for name=" after the first 8 bytes, and its value runs to
  // the next quote. A match inside xinlev counts, a later match replaces an earlier one, an
  // unclosed quote drops the attribute, and a zero byte does not stop the search.
  for (const auto& c : cases) EXPECT_EQ(app::awParseState(bytes(c.state)), c.want) << c.what;
}

}  // namespace
