/*
 * Tests counting values into evenly spaced bins against by_edges, a slow reference that compares
 * each value with every edge. It checks both the sort-then-count path and the one-pass
 * count_in_bins, and also value_range and the refusal of bins that have no width. The random data
 * is rounded to hundredths so that many values sit exactly on edges, where small floating-point
 * errors in the edges change which bin a value goes to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "quivera/histogram.hpp"

namespace qh = quivera::histogram;

// np.histogram's rule, written the slow way: compare with every edge.
std::vector<std::int64_t> by_edges(const std::vector<double>& values, const qh::EvenBins& bins) {
  // Bins are half-open [lo, hi), except the last bin, which also takes its right edge.
  std::vector<std::int64_t> counts(bins.count, 0);
  for (double v : values) {
    for (std::size_t i = 0; i < bins.count; ++i) {
      const double lo = qh::edge(bins, i), hi = qh::edge(bins, i + 1);
      // A value above upper is dropped before any edge is tried. NaN fails every comparison and an
      // infinity matches no finite edge, so neither is ever counted.
      if (v > bins.upper) break;
      if (v >= lo && (v < hi || (i + 1 == bins.count && v == hi))) {
        ++counts[i];
        break;
      }
    }
  }
  return counts;
}

// sorted_for_counting drops NaN, as the size check further down shows, and count_sorted_in_bins
// then counts the sorted values.
std::vector<std::int64_t> counted(const std::vector<double>& values, const qh::EvenBins& bins) {
  return qh::count_sorted_in_bins(qh::sorted_for_counting(values), bins);
}

TEST(CountSortedInBins, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> values;
    qh::EvenBins bins;
    std::vector<std::int64_t> expected;
  };
  // In the 0.1-step case the edge 0.1 + 2*0.1 is 0.30000000000000004, so 0.3 stays in bin 1 and
  // only the larger value moves to bin 2. In the upper-limit case {0, 1, 3, 2.5}, the value 2.5
  // counts in bin 2, while 2.6 and 3 are dropped even though 3 is the last edge.
  const Case cases[] = {
      {"left edges belong to their bin, the last edge to the last bin", {0, 1, 2, 3, 4}, {0, 1, 4}, {1, 1, 1, 2}},
      {"outside, missing and infinite values fall out", {-1, 5, nan, inf, -inf, 2.5}, {0, 1, 4}, {0, 0, 1, 0}},
      {"0.1 steps: 0.3 lies below the edge 0.1 + 2*0.1",
       {0.1, 0.2, 0.3, 0.30000000000000004, 0.4},
       {0.1, 0.1, 3},
       {1, 2, 2}},
      {"one bin wider than the data", {5, 5, 5}, {5, 0.05, 1}, {3}},
      {"no values", {}, {0, 1, 3}, {0, 0, 0}},
      {"values above the upper limit fall out before the last edge", {0, 2.5, 2.6, 3}, {0, 1, 3, 2.5}, {1, 0, 1}},
      {"an upper limit inside an early bin empties the later ones", {0, 0.5, 1, 2}, {0, 1, 3, 0.7}, {2, 0, 0}},
      {"negative start", {-2, -1.5, -0.01, 0}, {-2, 0.5, 4}, {1, 1, 0, 2}},
  };
  // All three routes must give the expected counts, so the table also checks the reference itself.
  for (const auto& c : cases) {
    EXPECT_EQ(counted(c.values, c.bins), c.expected) << c.what;
    EXPECT_EQ(qh::count_in_bins(c.values, c.bins), c.expected) << c.what;
    EXPECT_EQ(by_edges(c.values, c.bins), c.expected) << c.what;
  }
}

TEST(CountSortedInBins, SortingInPartsEqualsTheEdgeRule) {
  // The fixed seed makes the three million values the same on every run.
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(3.0, 2.0);
  std::vector<double> values(3'000'000);
  for (auto& v : values) v = std::round(normal(random) * 100) / 100;  // many values on edges
  values[10] = std::numeric_limits<double>::quiet_NaN();
  // Sorting with argument 4 and with argument 1 must give the same vector, sorted and without the
  // NaN.
  const auto sorted = qh::sorted_for_counting(values, 4);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_EQ(sorted.size(), values.size() - 1);  // without the NaN
  EXPECT_EQ(sorted, qh::sorted_for_counting(values, 1));
  // The reference costs values times bins, so only the first 20000 values are checked against it.
  std::vector<double> head(values.begin(), values.begin() + 20000);
  for (const qh::EvenBins& bins : {qh::EvenBins{-1.3, 0.07, 97}, qh::EvenBins{-1.3, 0.07, 97, 2.0}}) {
    EXPECT_EQ(counted(head, bins), by_edges(head, bins));
  }
  // The one-pass count, on several threads, equals the sorted count.
  for (const qh::EvenBins& bins : {qh::EvenBins{-5, 0.01, 1300}, qh::EvenBins{-1.3, 0.07, 97, 2.0},
                                   qh::EvenBins{0.1, 0.1, 30}, qh::EvenBins{2.5, 1e-3, 9000}}) {
    // The bins range from 9000 bins of width 0.001, through 0.1 steps, to a set cut off at 2.0, so
    // the one-pass count meets many edge positions.
    EXPECT_EQ(qh::count_in_bins(values, bins), qh::count_sorted_in_bins(sorted, bins));
  }
}

TEST(ValueRange, SmallestAndLargestWithoutNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The minimum is in the last element, the maximum in the middle and a NaN near the start, so a
  // scan that stops early or starts late would fail.
  std::vector<double> many(3'000'000, 1.5);
  many[2'999'999] = -7;
  many[17] = nan;
  many[1'000'000] = 9;
  const struct {
    std::vector<double> values;
    double min, max;
    std::size_t count;
  } cases[] = {{{nan, 3, -2, nan, 5}, -2, 5, 3},
               {{nan, nan}, inf, -inf, 0},
               {{}, inf, -inf, 0},
               {{1, -inf, inf}, -inf, inf, 3},
               {many, -7, 9, 2'999'999}};
  // Empty or all-NaN input gives min +inf, max -inf and count 0. Infinities are counted as values,
  // and only NaN is skipped.
  for (const auto& c : cases) {
    const auto range = qh::value_range(c.values);
    EXPECT_EQ(range.min, c.min);
    EXPECT_EQ(range.max, c.max);
    EXPECT_EQ(range.count, c.count);
  }
}

TEST(CountSortedInBins, RefusesBinsWithoutWidth) {
  const std::vector<double> values{1, 2};
  // A zero or negative width, a zero count or a NaN start must each make both counting routes
  // throw invalid_argument.
  for (const qh::EvenBins& bins : {qh::EvenBins{0, 0, 3}, qh::EvenBins{0, -1, 3}, qh::EvenBins{0, 1, 0},
                                   qh::EvenBins{std::numeric_limits<double>::quiet_NaN(), 1, 3}}) {
    EXPECT_THROW(qh::count_sorted_in_bins(values, bins), std::invalid_argument);
    EXPECT_THROW(qh::count_in_bins(values, bins), std::invalid_argument);
  }
}
