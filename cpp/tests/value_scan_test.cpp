/*
 * These tests check quivera::value_scan::holds, which reports whether a span of int64 or double
 * values contains a given value. They also check that doubles compare by numeric equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quivera/value_scan.hpp"

using quivera::value_scan::holds;

TEST(ValueScan, FindsTheValueAnywhere) {
  // About a million equal values with the only match in the last slot make sure the whole span is
  // scanned, not just a prefix.
  std::vector<std::int64_t> wholes(1 << 20, 7);
  EXPECT_FALSE(holds(std::span<const std::int64_t>(wholes), 2));
  wholes.back() = 2;
  EXPECT_TRUE(holds(std::span<const std::int64_t>(wholes), 2));
  std::vector<std::int64_t> extremes{std::numeric_limits<std::int64_t>::min()};
  EXPECT_TRUE(holds(std::span<const std::int64_t>(extremes), std::numeric_limits<std::int64_t>::min()));
  // An empty span never holds anything, even zero.
  EXPECT_FALSE(holds(std::span<const std::int64_t>(), 0));
}

TEST(ValueScan, FractionsCompareAsNumbers) {
  const double nan = std::nan("");
  std::vector<double> values{0.5, nan, -0.0};
  EXPECT_TRUE(holds(std::span<const double>(values), 0.0));  // -0.0 == 0.0, as pandas' == finds it
  EXPECT_TRUE(holds(std::span<const double>(values), 0.5));
  // NaN never equals itself, so a NaN in the data does not count as a match.
  EXPECT_FALSE(holds(std::span<const double>(values), nan));
  EXPECT_FALSE(holds(std::span<const double>(values), 0.25));
}
