/*
 * Tests the histogram helpers with table cases: the largest and smallest bin widths for a data
 * range, how a width and a bin count are derived from each other, and the Python plotting text
 * built from a request. Each test calls free functions only, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "quivera/histogram_code.hpp"

namespace qh = quivera::histogram;

TEST(BinWidth, LargestAndSmallestOfARange) {
  // Each pair is a range and its expected largest width, and the smallest width must be exactly a
  // tenth of it. For example, range 24.9 gives 2.5 but range 25 gives 5, and range 4.99 gives 0.5
  // but 5 gives 1.
  const std::pair<double, double> cases[] = {
      {1, 0.1}, {2, 0.25}, {3, 0.5},  {5, 1},      {4.99, 0.5}, {12, 1},   {24.9, 2.5},
      {25, 5},  {50, 10},  {100, 10}, {1000, 100}, {0.3, 0.05}, {240, 25}, {350, 50},
  };
  for (const auto& [range, largest] : cases) {
    EXPECT_EQ(qh::max_bin_width(range), largest) << range;
    EXPECT_EQ(qh::min_bin_width(range), largest / 10) << range;
  }
}

TEST(BinWidth, RangesWithoutWidthsAreRefused) {
  // Zero, negative, infinite and NaN ranges all have no width, so max_bin_width must throw
  // domain_error for each of them.
  for (double range : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(qh::max_bin_width(range), std::domain_error) << range;
  }
}

TEST(BinWidth, NewRangeKeepsRoughlyTheBinCount) {
  struct Case {
    double range, old_bins, width;
    std::int64_t bins_after_rounding;
    double rounded;
  };
  // The caller rounds the width to two significant digits (Python's round).
  const Case cases[] = {
      {10, 20, 0.5, 20, 0.5}, {1, 20, 0.05, 20, 0.05}, {14, 20, 0.75, 19, 0.75},
      {7, 19, 0.4, 18, 0.4},  {88, 20, 5, 18, 5},      {1000, 20, 50, 20, 50},
  };
  // width_for_range is checked before rounding, and bins_for_width is checked with the rounded
  // width. For range 14 with 20 old bins the width is 0.75, and 14 / 0.75 = 18.67 gives 19 bins.
  // For range 88 the width is 5, and 17.6 gives 18, so a partial bin always counts as a whole one.
  for (const auto& c : cases) {
    EXPECT_NEAR(qh::width_for_range(c.range, c.old_bins), c.width, 1e-12) << c.range;
    EXPECT_EQ(qh::bins_for_width(c.range, c.rounded), c.bins_after_rounding) << c.range;
  }
  // 10 / 3 = 3.33 gives 4 bins, and a width of 30, larger than the range 10, still gives 1 bin.
  EXPECT_EQ(qh::bins_for_width(10, 3), 4);
  EXPECT_EQ(qh::bins_for_width(10, 30), 1);
  EXPECT_EQ(qh::bins_for_width(0.4 - 0.1, 0.1), 4);  // the difference lies just above 0.3
}

TEST(HistogramCode, Texts) {
  qh::HistogramCodeRequest seaborn{true, true, "df", "'x'", "", "0", "10", "0.5", 20, false};
  // The bins list holds count + 1 edges: range(21) gives the 21 edges of 20 bins of width 0.5
  // starting at 0.
  EXPECT_EQ(qh::histogram_code(seaborn),
            "import seaborn as sns\nsns.histplot(df['x'],\n             bins=[0 + i*0.5 for i in range(21)])");
  // With filter_rows set, the series is limited to rows between the lower and upper bound, both
  // ends included. With import_line cleared, the import line is left out.
  seaborn.filter_rows = true;
  seaborn.import_line = false;
  EXPECT_EQ(qh::histogram_code(seaborn),
            "sns.histplot(df.loc[(df['x'] >= 0) & (df['x'] <= 10)]['x'],\n"
            "             bins=[0 + i*0.5 for i in range(21)])");
  // With the first flag false the text uses plotly's go.Histogram: start, end and size pass
  // straight into xbins, and the title text is copied in as given.
  qh::HistogramCodeRequest plotly{false, true, "sales", "('a', 1)", "\"Histogram of ('a', 1)\"", "3", "17.5", "0.75"};
  EXPECT_EQ(qh::histogram_code(plotly),
            "import plotly.graph_objs as go\n"
            "go.Figure(\n"
            "    data=[go.Histogram(x=sales[('a', 1)], xbins={\"start\": 3, \"end\": 17.5, \"size\": 0.75})],\n"
            "    layout=go.Layout(title=\"Histogram of ('a', 1)\", yaxis={\"title\": \"Count\"}, bargap=0.05),\n"
            "    )");
}
