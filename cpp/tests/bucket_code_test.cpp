/*
 * Tests the code that bins a column: Python literal forms of numbers, edges for fixed-width
 * intervals, the argument fragments for cut and labels, the pd.cut or pd.qcut expression for each
 * method, and the checks on custom intervals. Expected texts are compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "quivera/bucket_code.hpp"

using namespace quivera::steps;

namespace {
// i and f keep integers and floats apart, which shows in the output: i(10) prints "10" but f(10)
// prints "10.0".
Number i(long long v) { return Number::of(v); }
Number f(double v) { return Number::of(v); }
}  // namespace

TEST(NumberCode, PythonForms) {
  struct Case {
    Number number;
    const char* code;
  };
  // Floats print in their shortest round-trip form, with exponents as "1e-05" and "1e+16";
  // infinities and NaN print as numpy names.
  const Case cases[] = {
      {i(3), "3"},
      {i(-7), "-7"},
      {f(2.5), "2.5"},
      {f(10), "10.0"},
      {f(1e-05), "1e-05"},
      {f(1e16), "1e+16"},
      {f(1000), "1000.0"},
      {f(0.1 + 0.2), "0.30000000000000004"},
      {f(std::numeric_limits<double>::infinity()), "np.inf"},
      {f(-std::numeric_limits<double>::infinity()), "-np.inf"},
      {f(std::nan("")), "np.nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_code(c.number), c.code);
}

TEST(FixedIntervalEdges, Table) {
  struct Case {
    Number low, high, width;
    const char* edges;
  };
  // When the steps miss the top, high itself ends the list: 3 to 95 by 10 ends 93, 95. A float
  // width turns integer steps into floats, but the top keeps its own form, "10".
  const Case cases[] = {
      {i(0), i(100), i(10), "[0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100]"},
      {i(3), i(95), i(10), "[3, 13, 23, 33, 43, 53, 63, 73, 83, 93, 95]"},
      {i(0), i(10), f(2.5), "[0.0, 2.5, 5.0, 7.5, 10]"},
      {i(0), i(8), f(2.0), "[0.0, 2.0, 4.0, 6.0, 8]"},
      // 0.1 steps reach 0.30000000000000004 at the top: dropped, not doubled.
      {f(0.0), f(0.3), f(0.1), "[0.0, 0.1, 0.2, 0.3]"},
      {f(0.0), f(1.0), f(0.1),
       "[0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, "
       "0.7000000000000001, 0.8, 0.9, 1.0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_code(fixed_interval_edges(c.low, c.high, c.width)), c.edges);
}

// Bins closed on the left, and equal limits, run one step past the maximum so
// the maximum has a bin.
TEST(FixedIntervalEdges, TheMaximumHasABin) {
  struct Case {
    Number low, high, width;
    CutStyle cut;
    const char* edges;
  };
  const auto left = CutStyle::lower_inclusive, right = CutStyle::upper_inclusive;
  // With left-closed bins 93 + 10 gives 103; when the top lands on an edge, as 100 does, one more
  // edge, 110, follows. Equal limits give one bin in either style. The large integers step by 33
  // exactly, as doubles could not.
  const Case cases[] = {
      {i(3), i(95), i(10), left, "[3, 13, 23, 33, 43, 53, 63, 73, 83, 93, 103]"},
      {i(0), i(100), i(10), left, "[0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110]"},
      {i(0), i(10), f(2.5), left, "[0.0, 2.5, 5.0, 7.5, 10.0, 12.5]"},
      {i(5), i(5), i(10), right, "[5, 15]"},
      {i(5), i(5), i(10), left, "[5, 15]"},
      {f(0.5), f(0.5), f(1.0), right, "[0.5, 1.5]"},
      // Whole numbers beyond 2**53 whose doubles are equal are counted as integers.
      {i(1152921504606846977), i(1152921504606847076), i(33), right,
       "[1152921504606846977, 1152921504606847010, 1152921504606847043, 1152921504606847076]"},
      {i(1152921504606846977), i(1152921504606847076), i(33), left,
       "[1152921504606846977, 1152921504606847010, 1152921504606847043, 1152921504606847076, 1152921504606847109]"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_code(fixed_interval_edges(c.low, c.high, c.width, c.cut)), c.edges);
}

TEST(FixedIntervalEdges, Refusals) {
  // Refused: zero width, low above high, a high one below low beyond 2**53, a negative width, a
  // NaN limit and more bins than kMaxBins; exactly kMaxBins bins is accepted.
  EXPECT_THROW(fixed_interval_edges(i(0), i(10), i(0)), std::invalid_argument);
  EXPECT_THROW(fixed_interval_edges(i(10), i(0), i(5)), std::invalid_argument);
  EXPECT_THROW(fixed_interval_edges(i(1152921504606846977), i(1152921504606846976), i(5)), std::invalid_argument);
  EXPECT_THROW(fixed_interval_edges(i(0), i(10), f(-1)), std::invalid_argument);
  EXPECT_THROW(fixed_interval_edges(f(std::nan("")), i(10), i(1)), std::invalid_argument);
  EXPECT_THROW(fixed_interval_edges(i(0), i(1'000'000), i(1)), std::invalid_argument);
  EXPECT_EQ(fixed_interval_edges(i(0), i(kMaxBins), i(1)).size(), static_cast<std::size_t>(kMaxBins + 1));
}

TEST(LabelsAndCuts, Fragments) {
  // Only upper-inclusive cuts use include_lowest; lower-inclusive ones become right=False. Count
  // labels start at the third argument and number as many as the fourth, so 0 and 3 in descending
  // order give 2, 1, 0.
  EXPECT_EQ(cut_arguments(CutStyle::upper_inclusive, true), ", include_lowest=True");
  EXPECT_EQ(cut_arguments(CutStyle::upper_inclusive, false), "");
  EXPECT_EQ(cut_arguments(CutStyle::lower_inclusive, true), ", right=False");
  EXPECT_EQ(label_arguments(LabelStyle::pandas_default, 3, 1, 5), "");
  EXPECT_EQ(label_arguments(LabelStyle::ranges, 1, 1, 5), ", precision=1");
  EXPECT_EQ(label_arguments(LabelStyle::ascending_count, 3, 1, 5), ", labels=np.arange(1, 6, 1)");
  EXPECT_EQ(label_arguments(LabelStyle::descending_count, 3, 1, 5), ", labels=np.arange(5, 0, -1)");
  EXPECT_EQ(label_arguments(LabelStyle::descending_count, 3, 0, 3), ", labels=np.arange(2, -1, -1)");
  EXPECT_EQ(label_arguments(LabelStyle::ascending_count, 3, -2, 3), ", labels=np.arange(-2, 1, 1)");
}

TEST(BucketStep, Methods) {
  using M = BucketRequest::Method;
  // The aggregate fills the frame, source column and target column, each pasted in verbatim.
  BucketRequest r{"DF_OLD", "'age'", "'age_bins'"};
  r.bins = 5;
  EXPECT_EQ(bucket_step(r).code, "DF_OLD['age_bins'] = pd.cut(DF_OLD['age'], bins=5)");
  r.method = M::fixed_interval;
  r.edges = {i(0), i(10), i(25)};
  // With fixed intervals the given edges become a list literal and, under the default cut style
  // here, include_lowest=True is added.
  EXPECT_EQ(bucket_expression(r), "pd.cut(DF_OLD['age'], bins=[0, 10, 25], include_lowest=True)");
  r.method = M::custom_intervals;
  // Labels are used as written Python literals, so the double-quoted one keeps its apostrophe.
  r.intervals = {{i(0), i(18), "'young'"}, {i(18), f(INFINITY), "\"it's\""}};
  EXPECT_EQ(bucket_expression(r),
            "pd.cut(DF_OLD['age'], bins=pd.IntervalIndex.from_tuples([(0, 18), (18, np.inf)])).cat.rename_categories("
            "['young', \"it's\"])");
  // For custom intervals a left-closed cut is expressed by closed='left' on the IntervalIndex.
  r.cut = CutStyle::lower_inclusive;
  EXPECT_EQ(bucket_expression(r),
            "pd.cut(DF_OLD['age'], bins=pd.IntervalIndex.from_tuples([(0, 18), (18, np.inf)], closed='left'))"
            ".cat.rename_categories(['young', \"it's\"])");
  r.method = M::quantiles;
  r.bins = 4;
  r.edges.clear();
  // The labels text is pasted at the end of the call as is.
  r.labels = ", precision=3";
  EXPECT_EQ(bucket_expression(r), "pd.qcut(DF_OLD['age'], q=4, precision=3)");
  // Once edges are set, they replace the bin count as the list of quantiles.
  r.edges = {i(0), f(0.5), i(1)};
  EXPECT_EQ(bucket_expression(r), "pd.qcut(DF_OLD['age'], q=[0, 0.5, 1], precision=3)");
  EXPECT_EQ(bucket_step(r).description, "<b>Bin column</b>");
}

TEST(CustomIntervals, Checks) {
  struct Case {
    std::vector<Interval> intervals;
    const char* message;  // nullptr: accepted
  };
  const long long big = 1LL << 60;
  // Touching limits are accepted and intervals may come in any order. Empty or reversed intervals,
  // NaN limits and overlaps are refused; the third case's overlap with the first is caught though
  // they are not neighbours. Intervals are numbered from 1 in messages.
  const std::vector<Case> cases = {
      {{{i(0), i(2), "'a'"}, {i(2), f(INFINITY), "'b'"}}, nullptr},
      {{{i(2), i(3), "'a'"}, {f(-INFINITY), i(2), "'b'"}}, nullptr},
      // Whole numbers one apart beyond 2**53 are told apart.
      {{{i(big), i(big + 1), "'a'"}, {i(big + 1), i(big + 2), "'b'"}}, nullptr},
      {{{i(3), i(1), "'a'"}}, "interval 1 (3 to 1) holds no value"},
      {{{f(0.5), f(0.5), "'a'"}}, "interval 1 (0.5 to 0.5) holds no value"},
      {{{i(0), f(NAN), "'a'"}}, "interval 1 (0 to np.nan) has a limit that is not a number"},
      {{{i(0), i(2), "'a'"}, {i(1), i(3), "'b'"}}, "interval 1 (0 to 2) and the interval 2 (1 to 3) overlap"},
      {{{i(0), i(9), "'a'"}, {i(10), i(12), "'b'"}, {f(0.5), f(1.5), "'c'"}},
       "interval 1 (0 to 9) and the interval 3 (0.5 to 1.5) overlap"},
      {{{i(big), i(big + 2), "'a'"}, {i(big + 1), i(big + 3), "'b'"}}, "overlap"},
  };
  for (const auto& c : cases) {
    if (!c.message) {
      EXPECT_NO_THROW(check_intervals(c.intervals));
      continue;
    }
    try {
      check_intervals(c.intervals);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& error) {
      // Only a part of the message has to appear in the error text.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}
