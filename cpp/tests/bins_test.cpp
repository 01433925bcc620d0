/*
 * Tests the bins module: equal-width edges, left-closed bin lookup, range finding that skips NaN,
 * two-dimensional counts with their totals and column shares, and agreement between counting paths
 * under several values of their final argument.
 */
#include "quivera/bins.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace qb = quivera::bins;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct EdgesCase {
  double min;
  double max;
  int n_bins;
  std::vector<double> edges;
};

TEST(BinsTest, EdgesAreThoseOfAnIntegerCut) {
  // With distinct limits only the top edge moves, by 0.1% of the range: 0 to 3 in two bins gives
  // 0, 1.5 and 3.003. Equal limits widen by 0.1% of the value on each side, or by 0.001 around
  // zero.
  const std::vector<EdgesCase> cases = {
      {0, 3, 2, {0, 1.5, 3.003}},      {0, 10, 1, {0, 10.01}},        {3, 3, 4, {2.997, 2.9985, 3.0, 3.0015, 3.003}},
      {0, 0, 2, {-0.001, 0.0, 0.001}}, {-4, -4, 1, {-4.004, -3.996}},
  };
  for (const auto& c : cases) {
    auto edges = qb::equal_width_edges(c.min, c.max, c.n_bins);
    ASSERT_EQ(edges.size(), c.edges.size()) << c.min << " " << c.max;
    for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], c.edges[i], 1e-12) << i;
  }
}

TEST(BinsTest, BadBinCountsAndInfiniteBoundsAreRefused) {
  EXPECT_THROW(qb::equal_width_edges(0, 1, 0), std::invalid_argument);
  EXPECT_THROW(qb::equal_width_edges(0, kInf, 3), std::invalid_argument);
  EXPECT_THROW(qb::equal_width_edges(-kInf, 1, 3), std::invalid_argument);
}

TEST(BinsTest, BinOfIsLeftClosedAndOutsideIsMinusOne) {
  const std::vector<double> edges = {0, 1.5, 3.003};
  // 3.003, the top edge itself, falls outside, as do values below 0 and NaN.
  const std::vector<std::pair<double, int>> cases = {{0, 0},      {1.4999, 0}, {1.5, 1},  {3, 1},
                                                     {3.003, -1}, {-0.1, -1},  {kNaN, -1}};
  for (auto [value, bin] : cases) EXPECT_EQ(qb::bin_of(edges, value), bin) << value;
}

TEST(BinsTest, RangeSkipsNaN) {
  const std::vector<double> values = {kNaN, 2, -1, kNaN, 7};
  auto r = qb::value_range(values.data(), values.size());
  EXPECT_TRUE(r.any);
  EXPECT_EQ(r.min, -1);
  EXPECT_EQ(r.max, 7);
  const std::vector<double> missing = {kNaN, kNaN};
  EXPECT_FALSE(qb::value_range(missing.data(), missing.size()).any);
  EXPECT_FALSE(qb::value_range(nullptr, 0).any);
  const std::vector<double> other = {1, 1, kNaN, 1, kNaN};
  // Only rows where the other column is not NaN count: indices 0, 1 and 3, whose values NaN, 2 and
  // NaN leave 2 as both min and max.
  auto complete = qb::value_range(values.data(), values.size(), other.data());
  EXPECT_EQ(complete.min, 2);
  EXPECT_EQ(complete.max, 2);
}

TEST(BinsTest, CountsRowsPerPairOfBinsWithEmptyBinsKept) {
  const std::vector<double> x = {0, 1, 2, 3, kNaN};
  const std::vector<double> y = {0, 0, 0, 3, 1};
  auto xe = qb::equal_width_edges(0, 3, 2);
  auto ye = qb::equal_width_edges(0, 3, 3);
  std::vector<std::int16_t> xc(x.size()), yc(y.size());
  // x codes are 0, 0, 1, 1 and -1 for NaN; y edges 0, 1, 2, 3.003 put 0 in bin 0 and 3 in bin 2;
  // the last row is dropped for its NaN x.
  auto m = qb::count_values_2d(x.data(), y.data(), x.size(), xe, ye, xc.data(), yc.data());
  // rows are the y bins, columns the x bins; the middle y bin holds nothing
  EXPECT_EQ(m, (std::vector<std::int64_t>{2, 1, 0, 0, 0, 1}));
  EXPECT_EQ(xc, (std::vector<std::int16_t>{0, 0, 1, 1, -1}));
  EXPECT_EQ(qb::column_totals(m, 2, 3), (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(qb::row_totals(m, 2, 3), (std::vector<std::int64_t>{3, 0, 1}));
  // Each cell is divided by its column's total: column 0 holds 2 of 2 in row 0, column 1 holds 1
  // of 2 in rows 0 and 2.
  auto shares = qb::column_frequencies(m, 2, 3);
  EXPECT_EQ(shares, (std::vector<double>{1.0, 0.5, 0, 0, 0, 0.5}));
}

TEST(BinsTest, ColumnWithoutRowsHasZeroShares) {
  // Column 0 totals 4, giving 0.25 and 0.75; column 1 totals 0 and gets zeros.
  const std::vector<std::int64_t> m = {1, 0, 3, 0};
  EXPECT_EQ(qb::column_frequencies(m, 2, 2), (std::vector<double>{0.25, 0, 0.75, 0}));
}

// x is NaN at rows 0, 1000, ..., 3000000, which is n / 1000 + 1 rows, so the total checked below
// is n - n / 1000 - 1.
TEST(BinsTest, RecountFromCodesAgreesWithAFullCountOnManyThreads) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(5, 3);
  const std::size_t n = 3'000'001;
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = i % 1000 == 0 ? kNaN : normal(rng);
    y[i] = std::round(normal(rng) * 4) / 4;  // many values on edges
  }
  auto xr = qb::value_range(x.data(), n, nullptr, 4);
  auto yr = qb::value_range(y.data(), n, nullptr, 4);
  auto ye = qb::equal_width_edges(yr.min, yr.max, 10);
  std::vector<std::int16_t> xc(n), yc(n);
  for (int nx : {1, 7, 100}) {
    auto xe = qb::equal_width_edges(xr.min, xr.max, nx);
    // This call fills yc, which the recount below reads; the recount in turn fills xc for
    // count_codes_2d, so the order of these calls matters.
    auto full = qb::count_values_2d(x.data(), y.data(), n, xe, ye, nullptr, yc.data(), 4);
    auto single = qb::count_values_2d(x.data(), y.data(), n, xe, ye, nullptr, nullptr, 1);
    auto again = qb::count_values_by_codes(x.data(), xe, yc.data(), 10, n, xc.data(), 3);
    EXPECT_EQ(full, single) << nx;
    EXPECT_EQ(full, again) << nx;
    EXPECT_EQ(qb::count_codes_2d(xc.data(), yc.data(), n, nx, 10, 2), full) << nx;
    std::int64_t total = 0;
    for (auto c : full) total += c;
    EXPECT_EQ(total, static_cast<std::int64_t>(n - n / 1000 - 1));
    // Every 9973rd row's stored x code is checked against bin_of.
    for (std::size_t i = 0; i < n; i += 9973) EXPECT_EQ(xc[i], qb::bin_of(xe, x[i])) << i;
  }
}

}  // namespace
