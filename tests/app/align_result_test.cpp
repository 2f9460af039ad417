// How the alignment measurement sums its takes up: medians (the upper middle
// of an even count), the spread of the per-pass differences, rounding.
#include "app/measure/align_result.h"

#include <gtest/gtest.h>

namespace {

// Checks summariseAlignment, its JSON form and takeArrivalMS through tables of cases. Milliseconds
// round to one decimal and quality to a whole number, with halves going away from zero. The delta
// is the median of the per-pass differences, target minus reference, and the spread is the largest
// difference minus the smallest.
TEST(AlignResult, Summary) {
  const struct {
    const char* name;
    std::vector<double> ref, target;
    double quality;
    app::AlignResult want;
  } cases[] = {
      {"upper middle of four differences", {10, 10, 10, 10}, {11.0, 11.2, 10.9, 11.1}, 20, {10, 11.1, 1.1, 0.3, 20}},
      {"odd count", {5.04, 5.0, 5.1}, {17.0, 17.06, 17.1}, 9.4, {5.0, 17.1, 12.0, 0.1, 9}},
      {"quality 12.5 rounds up", {1, 1}, {2, 2}, 12.5, {1, 2, 1, 0, 13}},
      {"target before reference: negative, halves away from zero", {3.05, 3.05}, {1.0, 1.0}, 8, {3.1, 1, -2.1, 0, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // First case: the differences 1.0, 1.2, 0.9, 1.1 sort to 0.9, 1.0, 1.1, 1.2, so the upper
    // middle is 1.1 and the spread is 1.2 - 0.9 = 0.3. In the odd case the reference median 5.04
    // rounds to 5.0.
    const auto r = app::summariseAlignment(c.ref, c.target, c.quality);
    EXPECT_NEAR(r.refMS, c.want.refMS, 1e-9);
    EXPECT_NEAR(r.targetMS, c.want.targetMS, 1e-9);
    EXPECT_NEAR(r.deltaMS, c.want.deltaMS, 1e-9);
    EXPECT_NEAR(r.spreadMS, c.want.spreadMS, 1e-9);
    EXPECT_EQ(r.quality, c.want.quality);
  }
}

TEST(AlignResult, Json) {
  EXPECT_EQ(nlohmann::json(app::AlignResult{1.5, 13.5, 12, 0.2, 17}),
            nlohmann::json::parse(R"({"refMS":1.5,"targetMS":13.5,"deltaMS":12.0,"spreadMS":0.2,"quality":17})"));
}

// A take's arrival counts from the chirp's start as played; a detection
// clearly before that start is no arrival.
TEST(AlignResult, TakeArrival) {
  const std::string miss = " — check mic channel, levels and that other sources are muted";
  const struct {
    const char* name;
    std::int64_t lag;
    double quality;
    std::optional<double> start;
    std::optional<double> ms;  // none: the error below
    std::string error;
  } cases[] = {
      {"after the start", 1440, 9, 480, 20.0, ""},
      {"at the start", 480, 9, 480, 0.0, ""},
      {"within the timing reports' scatter before it", 456, 9, 480, -0.5, ""},
      {"before the start", 100, 9, 480, std::nullopt, "chirp not detected on bus 2 (quality 9.0)" + miss},
      {"just over a millisecond before it", 431, 9, 480, std::nullopt, "chirp not detected on bus 2 (quality 9.0)" + miss},
      {"no start reported", 1440, 9, std::nullopt, std::nullopt, "chirp not detected on bus 2 (quality 9.0)" + miss},
      {"no answer", -1, 0, 0, std::nullopt, "chirp not detected on bus 2 (quality 0.0)" + miss},
      {"quality too low", 1440, 3.96, 480, std::nullopt, "chirp not detected on bus 2 (quality 4.0)" + miss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arrival is (lag - start) / 48 ms, so a lag of 1440 against 480 gives 20. A lag of 456
    // gives -0.5 and passes, but 431 gives about -1.02 and fails. The last argument, 1, appears as
    // bus 2 in the error.
    const auto r = app::takeArrivalMS(c.lag, c.quality, c.start, 1);
    ASSERT_EQ(r.ok(), c.ms.has_value());
    if (c.ms) EXPECT_NEAR(*r, *c.ms, 1e-9);
    else EXPECT_EQ(r.error().text, c.error);
  }
}

}  // namespace
