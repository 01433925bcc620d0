// Equal-width binning and 2D counting of numeric columns, with the edges and
// the bin of every value exactly as pandas.cut(values, n, right=False) makes
// them. Plain C++ over float64 buffers; NaN is a missing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quivera::bins {

// The smallest and the largest value that is not NaN, over the rows where
// `other` (when given) is not NaN either; `any` is false when no row counts.
struct Range {
  double min = 0;
  double max = 0;
  bool any = false;
};

Range value_range(const double* values, std::size_t n, const double* other = nullptr, unsigned threads = 0);

// The n_bins + 1 edges of n_bins equal-width, left-closed bins over
// [min, max]: numpy.linspace arithmetic, the top edge raised by 0.1 % of the
// range (by 0.1 % of |min|, or 0.001, on each side when min == max).
// Throws std::invalid_argument when n_bins < 1 or a bound is infinite.
std::vector<double> equal_width_edges(double min, double max, int n_bins);

// The bin of `value` for these edges (a search for the first edge above it,
// as searchsorted does), or -1 when the value is NaN or outside the edges.
int bin_of(const std::vector<double>& edges, double value);

// One bin code per value (bin_of), on several threads.
void bin_codes(const double* values, std::size_t n, const std::vector<double>& edges, std::int16_t* codes,
               unsigned threads = 0);

// Rows counted per pair of codes: a matrix of ny rows (y codes) and nx
// columns (x codes), row-major. A row whose code is -1 on either side is not
// counted.
std::vector<std::int64_t> count_codes_2d(const std::int16_t* x_codes, const std::int16_t* y_codes, std::size_t n,
                                         int nx, int ny, unsigned threads = 0);

// Bins the x values and counts them against given y codes in one pass, and
// keeps the x codes in `x_codes` (when not null) for a later recount.
std::vector<std::int64_t> count_values_by_codes(const double* x, const std::vector<double>& x_edges,
                                                const std::int16_t* y_codes, int ny, std::size_t n,
                                                std::int16_t* x_codes, unsigned threads = 0);

// Both columns binned and counted in one pass; the codes are kept when the
// pointers are not null.
std::vector<std::int64_t> count_values_2d(const double* x, const double* y, std::size_t n,
                                          const std::vector<double>& x_edges, const std::vector<double>& y_edges,
                                          std::int16_t* x_codes, std::int16_t* y_codes, unsigned threads = 0);

// Per-column totals of a row-major ny x nx matrix, and per-row totals.
std::vector<std::int64_t> column_totals(const std::vector<std::int64_t>& matrix, int nx, int ny);
std::vector<std::int64_t> row_totals(const std::vector<std::int64_t>& matrix, int nx, int ny);

// Each count divided by its column's total; a column whose total is 0 holds 0.
std::vector<double> column_frequencies(const std::vector<std::int64_t>& matrix, int nx, int ny);

}  // namespace quivera::bins
